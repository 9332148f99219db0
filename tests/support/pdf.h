// Test support: read PDFs back with poppler-utils.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace testsupport {

struct PdfInfo {
  int pages = 0;
  double width_pt = 0;
  double height_pt = 0;
  bool tagged = false;  // "Tagged: yes": a structure tree
  std::string title;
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
  info.tagged = std::regex_search(r.out, std::regex(R"((?:^|\n)Tagged:\s+yes)"));
  if (std::regex_search(r.out, m, std::regex(R"((?:^|\n)Title:\s+([^\n]*))"))) info.title = m[1];
  return info;
}

inline std::string pdf_text(const std::string& pdf_bytes) {
  TempDir dir;
  write_file(dir / "doc.pdf", pdf_bytes);
  return run({"pdftotext", "-layout", (dir / "doc.pdf").string(), "-"}).out;
}

// One word as `pdftotext -bbox` places it: page (from 1) and box in points
// from the page's top left corner.
struct PdfWord {
  int page = 0;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};

inline std::vector<PdfWord> pdf_words(const std::string& pdf_bytes) {
  TempDir dir;
  write_file(dir / "doc.pdf", pdf_bytes);
  std::string html = run({"pdftotext", "-bbox", (dir / "doc.pdf").string(), "-"}).out;
  std::vector<PdfWord> words;
  static const std::regex kWordRe(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  int page = 0;
  std::size_t pos = 0;
  while (pos < html.size()) {
    auto next_page = html.find("<page ", pos);
    auto next_word = html.find("<word ", pos);
    if (next_word == std::string::npos) break;
    if (next_page != std::string::npos && next_page < next_word) {
      ++page;
      pos = next_page + 1;
      continue;
    }
    std::smatch m;
    auto end = html.find("</word>", next_word);
    if (end == std::string::npos) break;
    std::string one = html.substr(next_word, end + 7 - next_word);
    if (std::regex_match(one, m, kWordRe)) {
      words.push_back(
          {page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    pos = end;
  }
  return words;
}

// The first word with text `text` (on any page when `page` is 0).
inline std::optional<PdfWord> find_word(const std::vector<PdfWord>& words, std::string_view text,
                                        int page = 0) {
  for (const auto& w : words) {
    if (w.text == text && (page == 0 || w.page == page)) return w;
  }
  return std::nullopt;
}

// The names of the fonts a PDF embeds, without their subset tags
// ("AAAAAA+NotoSansThai-Regular" is "NotoSansThai-Regular"). Chromium
// names every font it embeds, the Type 3 ones (CFF outlines, colour emoji)
// included, in an uncompressed font descriptor.
inline std::set<std::string> pdf_font_names(const std::string& pdf_bytes) {
  static const std::regex kNameRe(R"(/FontName\s*/(?:[A-Z]{6}\+)?([^\s/<>\[\]()]+))");
  std::set<std::string> names;
  for (std::sregex_iterator it(pdf_bytes.begin(), pdf_bytes.end(), kNameRe), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  return names;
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
