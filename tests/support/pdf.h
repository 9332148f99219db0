// Test support: read PDFs back with poppler-utils.
#pragma once

#include <optional>
#include <regex>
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

}  // namespace testsupport
