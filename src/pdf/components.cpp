// The custom-element pass: parse, walk, replace, serialise.
#include "pdf/components.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "core/ascii.h"
#include "core/base64.h"
#include "html/escape.h"
#include "html/serialize.h"
#include "pdf/barcodes/barcodes.h"

namespace vell::pdf {

namespace {

// The length of a white-space character (ASCII or Unicode) at the start of
// s, or 0.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// As space_at_front, for a character ending at the back of s.
std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (space_at_front(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim_space(std::string_view s) {
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

struct CssUnit {
  std::string_view name;
  double factor;
};

// Exactly these decimal factors (not 96/2.54 or 4/3): sizes must come out as
// they always have.
constexpr std::array<CssUnit, 5> kCssUnits = {{
    {"cm", 37.7952755906},
    {"mm", 3.7795275591},
    {"in", 96},
    {"pt", 1.3333333333},
    {"pc", 16},
}};

double unit_factor(std::string_view unit) {
  for (const auto& u : kCssUnits) {
    if (u.name == unit) return u.factor;
  }
  return 1;  // px, no unit, % and every other unit
}

int to_int(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The default raster and style sizes of the two elements.
constexpr std::int64_t kQRDefaultPixels = 256;
constexpr std::string_view kQRDefaultCss = "3cm";
constexpr std::string_view kBarcodeDefaultWidthCss = "6cm";
constexpr std::string_view kBarcodeDefaultHeightCss = "2cm";

// The inherited text properties an SVG image's own document starts from,
// so that a code's text set inline into a page (a bold footer cell, a
// letter-spaced heading) prints as it does in the code's own image.
constexpr std::string_view kCodeTextStyle =
    "font-style:normal;font-variant:normal;font-weight:normal;font-stretch:normal;"
    "font-kerning:auto;letter-spacing:normal;word-spacing:normal;text-transform:none;"
    "direction:ltr;writing-mode:horizontal-tb;";

bool has_class(const html::Node& element, std::string_view name) {
  const std::string* classes = element.attr("class");
  if (classes == nullptr) return false;
  std::string_view rest = *classes;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \t\n\f\r"), rest.size());
    if (rest.substr(0, end) == name) return true;
    rest.remove_prefix(end);
  }
  return false;
}

// Where a table page puts a code drawn straight into a cell of a "table":
// at the top of its box, on the side of the cell's alignment class, as the
// cell's text sits (images there get the same from the table page's CSS).
// Elsewhere a code is centred in its box, as an image is.
std::optional<std::string_view> cell_alignment(const html::Node& element) {
  const html::Node* cell = element.parent();
  if (cell == nullptr || !cell->is_element("td")) return std::nullopt;
  const html::Node* table = cell->parent();
  while (table != nullptr && !table->is_element("table")) table = table->parent();
  if (table == nullptr || !has_class(*table, "table")) return std::nullopt;
  if (has_class(*cell, "zel-c")) return "xMidYMin meet";
  if (has_class(*cell, "zel-r")) return "xMaxYMin meet";
  return "xMinYMin meet";
}

bool is_black_on_white(const barcodes::BarcodeOptions& options) {
  auto is = [](std::string_view colour, std::initializer_list<std::string_view> names) {
    const std::string lowered = ascii::to_lower(colour);
    for (auto name : names) {
      if (lowered == name) return true;
    }
    return false;
  };
  return is(options.foreground_color, {"black", "#000", "#000000"}) &&
         is(options.background_color, {"white", "#fff", "#ffffff"});
}

// Copies the SVG document `svg` (as barcode_to_svg writes it: one svg element
// with rect, path and text children) into `doc` as foreign elements,
// dropping the white space between them. Nothing when it does not parse.
html::Node* svg_nodes(html::Document& doc, std::string_view svg) {
  auto parsed = html::parse_fragment(svg, nullptr);
  if (!parsed || parsed->root().children().size() != 1) return nullptr;
  const html::Node& from = *parsed->root().children().front();
  if (!from.is_element("svg") || from.ns() != html::Namespace::Svg) return nullptr;
  html::Node* root = doc.create_element("svg", html::Namespace::Svg);
  root->attrs() = from.attrs();
  for (const html::Node* part : from.children()) {
    if (!part->is_element()) continue;
    html::Node* copy = doc.create_element(part->name(), html::Namespace::Svg);
    copy->attrs() = part->attrs();
    for (const html::Node* c : part->children()) {
      if (c->type() == html::NodeType::Text) copy->append_child(doc.create_text(c->data()));
    }
    if (part->is_element("text")) copy->attrs().push_back({"style", std::string(kCodeTextStyle)});
    root->append_child(copy);
  }
  return root;
}

// The element becomes the img of the SVG: the form of documents, whose
// authors style their codes as images.
std::size_t become_image(html::Node& element, const std::string& svg, std::string style) {
  std::string own_class = get_attr(element, "class");
  style += get_attr(element, "style");
  std::string src = "data:image/svg+xml;base64,";
  base64::encode_append(src, svg);
  element.set_name("img", html::Namespace::Html);
  auto& attrs = element.attrs();
  attrs.clear();
  attrs.push_back({"src", std::move(src)});
  attrs.push_back({"style", std::move(style)});
  if (!own_class.empty()) attrs.push_back({"class", std::move(own_class)});
  element.remove_children();
  return attrs.front().value.size();
}

// The element becomes the code's drawing, an svg element inline in the
// page: the form of table pages. (An img of an SVG data URI draws the same,
// but Chromium gives every distinct SVG image a document of its own, some
// milliseconds each: a 300-row report with a code per row printed four
// times slower, and each code became a PDF form object of its own.)
std::size_t become_drawing(html::Document& doc, html::Node& element, const std::string& svg,
                           const barcodes::BarcodeOptions& options, std::string style) {
  html::Node* drawing = svg_nodes(doc, svg);
  if (drawing == nullptr) return 0;
  std::vector<html::Node*> parts = drawing->children();
  if (auto align = cell_alignment(element)) {
    drawing->attrs().push_back({"preserveAspectRatio", std::string(*align)});
    // The code multiplies onto its row, so a striped row shows no white
    // patch behind the bars. Black on white multiplies to the row's own
    // ground: such a code simply leaves out its white ground, since a
    // blended element prints as a group of its own, several times larger.
    if (is_black_on_white(options)) {
      std::erase_if(parts, [](const html::Node* n) { return n->is_element("rect"); });
    } else {
      style += "mix-blend-mode:multiply;";
    }
  }
  std::string own_class = get_attr(element, "class");
  style += get_attr(element, "style");
  element.set_name("svg", html::Namespace::Svg);
  auto& attrs = element.attrs();
  attrs = std::move(drawing->attrs());
  attrs.push_back({"style", std::move(style)});
  if (!own_class.empty()) attrs.push_back({"class", std::move(own_class)});
  drawing->remove_children();
  element.set_children(std::move(parts));
  return svg.size();
}

// A width or height attribute as the element's style may use it: the text
// when it is a plain CSS value, else empty (so the default size applies).
std::string length_attr(const html::Node& element, std::string_view name) {
  std::string value = get_attr(element, name);
  return html::is_plain_css_value(value) ? value : std::string();
}

void apply_colours(const html::Node& element, barcodes::BarcodeOptions& options) {
  std::string fg = get_attr(element, "foreground");
  std::string bg = get_attr(element, "background");
  if (!fg.empty()) options.foreground_color = std::move(fg);
  if (!bg.empty()) options.background_color = std::move(bg);
}

// Whether a start tag whose name begins with `needle` ("<name") appears, in
// any letter case.
bool contains_tag(std::string_view html, std::string_view needle) {
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (html.size() - i < needle.size()) return false;
    std::size_t j = 1;
    while (j < needle.size() && ascii::to_lower(html[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

bool contains_html_tag(std::string_view html) { return contains_tag(html, "<html"); }

// Replaces the codes below `top`, looking at the context before each code
// (drawing one takes far longer than visiting thousands of other nodes) and
// every kCheckEvery nodes, and stopping once the images drawn would make a
// page of `room` bytes larger than `max_bytes`.
Result<> walk(html::Document& doc, const ContextPtr& ctx, std::size_t room, std::size_t max_bytes,
              CodeForm form, engine::SkippedContent* skipped) {
  constexpr std::size_t kCheckEvery = 4096;
  std::size_t nodes = 0;
  auto check = [&]() -> Result<> {
    if (!ctx) return {};
    if (auto e = ctx->err()) return fail_wrap("custom elements", std::move(*e));
    return {};
  };
  std::vector<html::Node*> stack{&doc.root()};
  while (!stack.empty()) {
    html::Node* n = stack.back();
    stack.pop_back();
    const bool qr = n->is_element("qr-code");
    const bool code = qr || n->is_element("bar-code");
    if (code || ++nodes % kCheckEvery == 0) {
      if (auto c = check(); !c) return c;
    }
    std::size_t drawn = 0;
    if (code) {
      auto replaced = qr ? replace_qr_code(doc, *n, form) : replace_barcode(doc, *n, form);
      if (replaced) {
        drawn = *replaced;
      } else if (skipped) {
        skipped->undrawn_code(n->name(), qr ? "" : get_attr(*n, "type"), replaced.error().what());
      }
    }
    // A drawn code is the page's growth.
    if (drawn > room) {
      return fail(Error(fmt::format("the page with its codes exceeds {} MiB", max_bytes >> 20),
                        std::string(kPageBudgetCode), ErrorKind::TooLarge));
    }
    room -= drawn;
    const auto& children = n->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return {};
}

}  // namespace

std::string get_attr(const html::Node& element, std::string_view name) {
  const std::string* v = element.attr(name);
  return v != nullptr ? *v : std::string();
}

std::string get_element_text(const html::Node& element) {
  std::string text;
  for (const html::Node* c : element.children()) {
    if (c->type() == html::NodeType::Text) text += c->data();
  }
  return std::string(trim_space(text));
}

std::int64_t parse_css_to_pixels(std::string_view css, std::int64_t default_pixels) {
  if (css.empty()) return default_pixels;
  std::string s = ascii::to_lower(trim_space(css));
  // ^([0-9.]+)([a-z%]*)$
  std::size_t n = 0;
  while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
  if (n == 0) return default_pixels;
  for (std::size_t i = n; i < s.size(); ++i) {
    if (!((s[i] >= 'a' && s[i] <= 'z') || s[i] == '%')) return default_pixels;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + n, value);
  if (ec != std::errc() || end != s.data() + n) return default_pixels;
  double px = std::trunc(value * unit_factor(std::string_view(s).substr(n)));
  // Beyond the integer range: saturate rather than wrap to a negative size.
  if (px >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(px);
}

Result<std::size_t> replace_qr_code(html::Document& doc, html::Node& element, CodeForm form) {
  std::string data = get_element_text(element);
  if (data.empty()) return fail("no data");
  std::string width = length_attr(element, "width");
  std::string height = length_attr(element, "height");

  barcodes::BarcodeOptions options = barcodes::default_options("qr");
  apply_colours(element, options);
  options.show_text = get_attr(element, "show-text") == "true";
  std::int64_t w = parse_css_to_pixels(width, kQRDefaultPixels);
  std::int64_t h = parse_css_to_pixels(height, w);
  options.width = to_int(w);
  options.height = to_int(h);

  auto svg = barcodes::generate_svg("qr", data, options, barcodes::SvgPaths::ModuleRows);
  if (!svg) return fail(svg.error());

  // Only a width keeps the code square, unless it is a percentage (of the
  // container's width, which says nothing about the height).
  std::string style = "display:inline-block;";
  style += "width:" + (width.empty() ? std::string(kQRDefaultCss) : width) + ";";
  if (!height.empty()) {
    style += "height:" + height + ";";
  } else if (width.empty() || width.find('%') != std::string::npos) {
    style += "height:" + std::string(kQRDefaultCss) + ";";
  } else {
    style += "height:" + width + ";";
  }
  if (form == CodeForm::Image) return become_image(element, *svg, std::move(style));
  return become_drawing(doc, element, *svg, options, std::move(style));
}

Result<std::size_t> replace_barcode(html::Document& doc, html::Node& element, CodeForm form) {
  std::string data = get_element_text(element);
  if (data.empty()) return fail("no data");
  std::string type = ascii::to_lower(get_attr(element, "type"));
  if (type.empty()) type = "code128";
  std::string width = length_attr(element, "width");
  std::string height = length_attr(element, "height");

  barcodes::BarcodeOptions options = barcodes::default_options(type);
  apply_colours(element, options);
  std::string show = get_attr(element, "show-text");
  if (show == "true") options.show_text = true;
  if (show == "false") options.show_text = false;
  options.width = to_int(parse_css_to_pixels(width, options.width));
  options.height = to_int(parse_css_to_pixels(height, options.height));

  auto svg = barcodes::generate_svg(type, data, options, barcodes::SvgPaths::ModuleRows);
  if (!svg) return fail(svg.error());

  std::string style = "display:inline-block;";
  style += "width:" + (width.empty() ? std::string(kBarcodeDefaultWidthCss) : width) + ";";
  style += "height:" + (height.empty() ? std::string(kBarcodeDefaultHeightCss) : height) + ";";
  if (form == CodeForm::Image) return become_image(element, *svg, std::move(style));
  return become_drawing(doc, element, *svg, options, std::move(style));
}

bool may_contain_components(std::string_view html) {
  return contains_tag(html, "<qr-code") || contains_tag(html, "<bar-code");
}

Result<std::string> process_components(std::string_view html, const ContextPtr& ctx,
                                       std::size_t max_bytes, CodeForm form,
                                       engine::SkippedContent* skipped) {
  bool whole = contains_html_tag(html);
  auto doc = whole ? html::parse_document(html, ctx) : html::parse_fragment(html, ctx);
  if (!doc) return fail(doc.error());
  const std::size_t room = html.size() < max_bytes ? max_bytes - html.size() : 0;
  if (auto walked = walk(*doc, ctx, room, max_bytes, form, skipped); !walked) {
    return fail(walked.error());
  }
  return html::serialize(*doc);
}

}  // namespace vell::pdf
