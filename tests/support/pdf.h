// Test support: read PDFs back with poppler-utils.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "support/process.h"

namespace testsupport {

struct PdfInfo {
  int pages = 0;
  double width_pt = 0;
  double height_pt = 0;
};

inline std::optional<PdfInfo> pdf_info(const std::string& pdf_bytes) {
  TempDir dir;
  write_file(dir / "doc.pdf", pdf_bytes);
  auto r = run({"pdfinfo", (dir / "doc.pdf").string()});
  if (r.status != 0) return std::nullopt;
  PdfInfo info;
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
  if (std::regex_search(r.out, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
    info.width_pt = std::stod(m[1]);
    info.height_pt = std::stod(m[2]);
  }
  return info;
}

inline std::string pdf_text(const std::string& pdf_bytes) {
  TempDir dir;
  write_file(dir / "doc.pdf", pdf_bytes);
  return run({"pdftotext", "-layout", (dir / "doc.pdf").string(), "-"}).out;
}

// The `pdfimages -list` table (header lines included).
inline std::string pdf_images(const std::string& pdf_bytes) {
  TempDir dir;
  write_file(dir / "doc.pdf", pdf_bytes);
  return run({"pdfimages", "-list", (dir / "doc.pdf").string()}).out;
}

inline int pdf_image_count(const std::string& pdf_bytes) {
  std::string list = pdf_images(pdf_bytes);
  int lines = 0;
  for (char c : list) lines += c == '\n';
  return lines >= 2 ? lines - 2 : 0;
}

// One page drawn by pdftoppm: `rgb` holds width x height pixels of three bytes.
struct Raster {
  int width = 0;
  int height = 0;
  std::string rgb;

  // The pixels whose red, green and blue values satisfy `pred`.
  int count(const std::function<bool(int r, int g, int b)>& pred) const {
    int n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      n += pred(static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
                static_cast<std::uint8_t>(rgb[i + 2]));
    }
    return n;
  }
};

// Page `page` (from 1) drawn at `dpi` dots per inch.
inline std::optional<Raster> pdf_raster(const std::string& pdf_bytes, int page, int dpi) {
  TempDir dir;
  write_file(dir / "doc.pdf", pdf_bytes);
  const std::string p = std::to_string(page);
  auto r = run({"pdftoppm", "-r", std::to_string(dpi), "-f", p, "-l", p, "-singlefile",
                (dir / "doc.pdf").string(), (dir / "page").string()});
  if (r.status != 0) return std::nullopt;
  // A binary PPM: "P6", width, height, maximum value, one white-space byte, pixels.
  std::string ppm = read_file(dir / "page.ppm");
  std::istringstream in(ppm);
  std::string magic;
  int max = 0;
  Raster raster;
  if (!(in >> magic >> raster.width >> raster.height >> max) || magic != "P6" || max != 255) {
    return std::nullopt;
  }
  auto start = static_cast<std::size_t>(in.tellg()) + 1;
  raster.rgb = ppm.substr(start);
  if (raster.rgb.size() != static_cast<std::size_t>(raster.width) * raster.height * 3) {
    return std::nullopt;
  }
  return raster;
}

// Pixels close to pure red (#ff0000).
inline bool reddish(int r, int g, int b) { return r > 200 && g < 80 && b < 80; }

}  // namespace testsupport
