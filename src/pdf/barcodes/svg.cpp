// The SVG form: one path of dark runs (one pixel high per pixel row, or as
// tall as a module row), an optional text band below the code, colours and
// text escaped so no input adds markup.
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "pdf/barcodes/barcodes.h"
#include "pdf/barcodes/utf8.h"

namespace vell::barcodes {

namespace {

void append_int(std::string& out, int v) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// The path data is "M%d %d h%d v1 h-%d z " for every dark run of every pixel
// row. A scaled code repeats each module row over many pixel rows, so the
// text of each run is built once per module row around the row number:
// "M<x> " before it and " h<len> v1 h-<len> z " after it.
class PathText {
 public:
  explicit PathText(const Barcode& code) : code_(code) {
    const int w = code.modules_width();
    const int k = code.scale_x();
    const int x0 = code.offset_x();
    // Count the runs first so each buffer is allocated once.
    std::size_t runs = 0;
    for (int my = 0; my < code.modules_height(); ++my) {
      for (int mx = 0; mx < w; ++mx) {
        runs += code.module_dark(mx, my) && (mx == 0 || !code.module_dark(mx - 1, my));
      }
    }
    pieces_.reserve(runs);
    arena_.reserve(runs * kMaxPieceText);
    first_.reserve(static_cast<std::size_t>(code.modules_height()) + 1);
    for (int my = 0; my < code.modules_height(); ++my) {
      first_.push_back(pieces_.size());
      for (int mx = 0; mx < w;) {
        if (!code.module_dark(mx, my)) {
          ++mx;
          continue;
        }
        const int start = mx;
        while (mx < w && code.module_dark(mx, my)) ++mx;
        Piece piece;
        piece.before = arena_.size();
        arena_.push_back('M');
        append_int(arena_, x0 + start * k);
        arena_.push_back(' ');
        piece.after = arena_.size();
        const int len = (mx - start) * k;
        arena_ += " h";
        append_int(arena_, len);
        arena_ += " v1 h-";
        append_int(arena_, len);
        arena_ += " z ";
        piece.end = arena_.size();
        pieces_.push_back(piece);
      }
    }
    first_.push_back(pieces_.size());
  }

  // The exact length of the path data.
  std::size_t size() const {
    std::size_t size = 0;
    for (int y = 0; y < code_.height(); ++y) {
      const int row = code_.module_row(y);
      if (row < 0) continue;
      const std::size_t b = first_[row], e = first_[row + 1];
      if (b == e) continue;
      char digits[16];
      const auto ylen =
          static_cast<std::size_t>(std::to_chars(digits, digits + 16, y).ptr - digits);
      size += arena_size(b, e) + (e - b) * ylen;
    }
    return size;
  }

  // Writes the path data to p, which has room for size() characters.
  void write(char* p) const {
    const char* arena = arena_.data();
    for (int y = 0; y < code_.height(); ++y) {
      const int row = code_.module_row(y);
      if (row < 0) continue;
      char digits[16];
      const auto ylen =
          static_cast<std::size_t>(std::to_chars(digits, digits + 16, y).ptr - digits);
      for (std::size_t i = first_[row]; i < first_[row + 1]; ++i) {
        const Piece& piece = pieces_[i];
        std::memcpy(p, arena + piece.before, piece.after - piece.before);
        p += piece.after - piece.before;
        std::memcpy(p, digits, ylen);
        p += ylen;
        std::memcpy(p, arena + piece.after, piece.end - piece.after);
        p += piece.end - piece.after;
      }
    }
  }

 private:
  // "M<x> " and " h<len> v1 h-<len> z " with numbers of up to 4 digits (the
  // size bound keeps them below 10000).
  static constexpr std::size_t kMaxPieceText = 25;

  struct Piece {
    std::size_t before;  // arena offset of "M<x> "
    std::size_t after;   // arena offset of " h<len> v1 h-<len> z "
    std::size_t end;
  };

  std::size_t arena_size(std::size_t b, std::size_t e) const {
    return pieces_[e - 1].end - pieces_[b].before;
  }

  const Barcode& code_;
  std::string arena_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> first_;  // row r's pieces are first_[r] .. first_[r + 1]
};

// The path data with one sub-path per dark run of each module row, spanning
// the pixel rows that show it: "M<x> <y> h<len> v<rows> h-<len> z ".
std::string module_row_path(const Barcode& code) {
  std::string d;
  const int k = code.scale_x();
  const int x0 = code.offset_x();
  for (int y = 0; y < code.height();) {
    const int row = code.module_row(y);
    int end = y + 1;
    while (end < code.height() && code.module_row(end) == row) ++end;
    for (int mx = 0; row >= 0 && mx < code.modules_width();) {
      if (!code.module_dark(mx, row)) {
        ++mx;
        continue;
      }
      const int start = mx;
      while (mx < code.modules_width() && code.module_dark(mx, row)) ++mx;
      const int len = (mx - start) * k;
      d.push_back('M');
      append_int(d, x0 + start * k);
      d.push_back(' ');
      append_int(d, y);
      d += " h";
      append_int(d, len);
      d += " v";
      append_int(d, end - y);
      d += " h-";
      append_int(d, len);
      d += " z ";
    }
    y = end;
  }
  return d;
}

}  // namespace

Result<std::string> barcode_to_svg(const Barcode* code, const BarcodeOptions& options,
                                   SvgPaths paths) {
  if (code == nullptr) return fail("barcode is nil");
  const int w = code->width();
  const int h = code->height();
  int band = 0;
  if (options.show_text) band = std::max(h / 5, 20);
  const int total = h + band;

  std::optional<PathText> pixel_path;
  std::string module_path;
  if (paths == SvgPaths::PixelRows) {
    pixel_path.emplace(*code);
  } else {
    module_path = module_row_path(*code);
  }
  const std::size_t path_size = pixel_path ? pixel_path->size() : module_path.size();
  std::string out;
  // Escaping may grow the texts; this covers the usual case in one go.
  out.reserve(path_size + 256 + 2 * options.foreground_color.size() +
              options.background_color.size() + 2 * code->content().size());
  out += "<svg viewBox=\"0 0 ";
  append_int(out, w);
  out.push_back(' ');
  append_int(out, total);
  out +=
      "\" xmlns=\"http://www.w3.org/2000/svg\" shape-rendering=\"crispEdges\">\n  <rect width=\"";
  append_int(out, w);
  out += "\" height=\"";
  append_int(out, total);
  out += "\" fill=\"";
  append_xml_escaped(out, options.background_color, true);
  out += "\"/>\n  <path d=\"";
  if (pixel_path) {
    const std::size_t path_at = out.size();
    out.resize(path_at + path_size);
    pixel_path->write(out.data() + path_at);
  } else {
    out += module_path;
  }
  out += "\" fill=\"";
  append_xml_escaped(out, options.foreground_color, true);
  out += "\"/>\n  ";
  if (options.show_text) {
    out += "<text x=\"";
    append_int(out, w / 2);
    out += "\" y=\"";
    append_int(out, h + 7 * band / 10);
    out += "\" font-family=\"monospace\" font-size=\"";
    append_int(out, 8 * band / 10);
    out += "\" text-anchor=\"middle\" fill=\"";
    append_xml_escaped(out, options.foreground_color, true);
    out += "\">";
    append_xml_escaped(out, code->content(), false);
    out += "</text>";
  }
  out += "\n</svg>";
  return out;
}

Result<std::string> generate_svg(std::string_view type, std::string_view data,
                                 const BarcodeOptions& options, SvgPaths paths) {
  auto code = generate(type, data, options);
  if (!code) return fail(code.error());
  return barcode_to_svg(&*code, options, paths);
}

}  // namespace vell::barcodes
