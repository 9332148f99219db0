// The SVG form: one path of one-pixel-high runs per pixel row, an optional
// text band below the code, colours and text escaped so no input adds markup.
#include <charconv>
#include <vector>

#include "pdf/barcodes/barcodes.h"
#include "pdf/barcodes/utf8.h"

namespace vell::barcodes {

namespace {

struct Run {
  int start;  // first dark module
  int end;    // first light module after it
};

int digits(int v) {
  int n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

void appendInt(std::string& out, int v) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// The dark runs of every module row, in module columns; row r's runs are
// runs[first[r]] up to runs[first[r + 1]].
struct ModuleRuns {
  std::vector<Run> runs;
  std::vector<int> first;
};

ModuleRuns moduleRuns(const Barcode& code) {
  ModuleRuns m;
  const int w = code.modules_width();
  const int h = code.modules_height();
  m.first.reserve(static_cast<std::size_t>(h) + 1);
  for (int y = 0; y < h; ++y) {
    m.first.push_back(static_cast<int>(m.runs.size()));
    for (int x = 0; x < w;) {
      if (!code.module_dark(x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < w && code.module_dark(x, y)) ++x;
      m.runs.push_back({start, x});
    }
  }
  m.first.push_back(static_cast<int>(m.runs.size()));
  return m;
}

// The exact length of the path data, so the document is written into one
// allocation.
std::size_t pathSize(const Barcode& code, const ModuleRuns& m) {
  const int k = code.scale_x();
  const int x0 = code.offset_x();
  std::size_t size = 0;
  for (int y = 0; y < code.height(); ++y) {
    const int row = code.module_row(y);
    if (row < 0) continue;
    for (int i = m.first[row]; i < m.first[row + 1]; ++i) {
      const int len = (m.runs[i].end - m.runs[i].start) * k;
      size += 13 + digits(x0 + m.runs[i].start * k) + digits(y) + 2 * digits(len);
    }
  }
  return size;
}

// "M%d %d h%d v1 h-%d z " for every dark run of every pixel row.
void appendPath(std::string& out, const Barcode& code, const ModuleRuns& m) {
  const int k = code.scale_x();
  const int x0 = code.offset_x();
  for (int y = 0; y < code.height(); ++y) {
    const int row = code.module_row(y);
    if (row < 0) continue;
    for (int i = m.first[row]; i < m.first[row + 1]; ++i) {
      const int len = (m.runs[i].end - m.runs[i].start) * k;
      out.push_back('M');
      appendInt(out, x0 + m.runs[i].start * k);
      out.push_back(' ');
      appendInt(out, y);
      out += " h";
      appendInt(out, len);
      out += " v1 h-";
      appendInt(out, len);
      out += " z ";
    }
  }
}

}  // namespace

Result<std::string> barcodeToSVG(const Barcode* code, const BarcodeOptions& options) {
  if (code == nullptr) return fail("barcode is nil");
  const int w = code->width();
  const int h = code->height();
  int band = 0;
  if (options.ShowText) band = std::max(h / 5, 20);
  const int total = h + band;

  const ModuleRuns runs = moduleRuns(*code);
  std::string out;
  // Escaping may grow the texts; this covers the usual case in one go.
  out.reserve(pathSize(*code, runs) + 256 + 2 * options.ForegroundColor.size() +
              options.BackgroundColor.size() + 2 * code->content().size());
  out += "<svg viewBox=\"0 0 ";
  appendInt(out, w);
  out.push_back(' ');
  appendInt(out, total);
  out += "\" xmlns=\"http://www.w3.org/2000/svg\" shape-rendering=\"crispEdges\">\n  <rect width=\"";
  appendInt(out, w);
  out += "\" height=\"";
  appendInt(out, total);
  out += "\" fill=\"";
  appendXmlEscaped(out, options.BackgroundColor, true);
  out += "\"/>\n  <path d=\"";
  appendPath(out, *code, runs);
  out += "\" fill=\"";
  appendXmlEscaped(out, options.ForegroundColor, true);
  out += "\"/>\n  ";
  if (options.ShowText) {
    out += "<text x=\"";
    appendInt(out, w / 2);
    out += "\" y=\"";
    appendInt(out, h + 7 * band / 10);
    out += "\" font-family=\"monospace\" font-size=\"";
    appendInt(out, 8 * band / 10);
    out += "\" text-anchor=\"middle\" fill=\"";
    appendXmlEscaped(out, options.ForegroundColor, true);
    out += "\">";
    appendXmlEscaped(out, code->content(), false);
    out += "</text>";
  }
  out += "\n</svg>";
  return out;
}

Result<std::string> GenerateSVG(std::string_view type, std::string_view data,
                                const BarcodeOptions& options) {
  auto code = Generate(type, data, options);
  if (!code) return fail(code.error());
  return barcodeToSVG(&*code, options);
}

}  // namespace vell::barcodes
