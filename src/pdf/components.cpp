// The custom-element pass: parse, walk, replace, serialise.
#include "pdf/components.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base64.h"
#include "html/escape.h"
#include "html/serialize.h"
#include "pdf/barcodes/barcodes.h"

namespace vell::pdf {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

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

// Step shared by both elements: the element becomes the img of the SVG.
void becomeImage(html::Node& element, const std::string& svg, std::string style) {
  std::string own_class = getAttr(element, "class");
  style += getAttr(element, "style");
  std::string src = "data:image/svg+xml;base64,";
  base64::encode_append(src, svg);
  element.set_name("img", html::Namespace::Html);
  auto& attrs = element.attrs();
  attrs.clear();
  attrs.push_back({"src", std::move(src)});
  attrs.push_back({"style", std::move(style)});
  if (!own_class.empty()) attrs.push_back({"class", std::move(own_class)});
  element.remove_children();
}

// A width or height attribute as the element's style may use it: the text
// when it is a plain CSS value, else empty (so the default size applies).
std::string lengthAttr(const html::Node& element, std::string_view name) {
  std::string value = getAttr(element, name);
  return html::is_plain_css_value(value) ? value : std::string();
}

void applyColours(const html::Node& element, barcodes::BarcodeOptions& options) {
  std::string fg = getAttr(element, "foreground");
  std::string bg = getAttr(element, "background");
  if (!fg.empty()) options.ForegroundColor = std::move(fg);
  if (!bg.empty()) options.BackgroundColor = std::move(bg);
}

// Whether a start tag whose name begins with `needle` ("<name") appears, in
// any letter case.
bool contains_tag(std::string_view html, std::string_view needle) {
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (html.size() - i < needle.size()) return false;
    std::size_t j = 1;
    while (j < needle.size() && lower(html[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

bool contains_html_tag(std::string_view html) { return contains_tag(html, "<html"); }

// Replaces the codes below `top`, looking at the context before each code
// (drawing one takes far longer than visiting thousands of other nodes) and
// every kCheckEvery nodes, and stopping once the images drawn would make a
// page of `room` bytes larger than `maxBytes`.
Result<> walk(html::Node& top, const ContextPtr& ctx, std::size_t room, std::size_t maxBytes) {
  constexpr std::size_t kCheckEvery = 4096;
  std::size_t nodes = 0;
  auto check = [&]() -> Result<> {
    if (!ctx) return {};
    if (auto e = ctx->err()) return fail_wrap("custom elements", std::move(*e));
    return {};
  };
  std::vector<html::Node*> stack{&top};
  while (!stack.empty()) {
    html::Node* n = stack.back();
    stack.pop_back();
    const bool qr = n->is_element("qr-code");
    const bool code = qr || n->is_element("bar-code");
    if (code || ++nodes % kCheckEvery == 0) {
      if (auto c = check(); !c) return c;
    }
    if (qr) {
      replaceQRCode(*n);
    } else if (code) {
      replaceBarcode(*n);
    }
    if (code && n->is_element("img")) {
      // A drawn code: its image is the page's growth.
      const std::size_t drawn = n->attrs().front().value.size();
      if (drawn > room) {
        return fail(Error(fmt::format("the page with its codes exceeds {} MiB", maxBytes >> 20),
                          std::string(kPageBudgetCode), ErrorKind::too_large));
      }
      room -= drawn;
    }
    const auto& children = n->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return {};
}

}  // namespace

std::string getAttr(const html::Node& element, std::string_view name) {
  const std::string* v = element.attr(name);
  return v != nullptr ? *v : std::string();
}

std::string getElementText(const html::Node& element) {
  std::string text;
  for (const html::Node* c : element.children()) {
    if (c->type() == html::NodeType::Text) text += c->data();
  }
  return std::string(trim_space(text));
}

std::int64_t parseCSSToPixels(std::string_view css, std::int64_t default_pixels) {
  if (css.empty()) return default_pixels;
  std::string s = to_lower(trim_space(css));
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

void replaceQRCode(html::Node& element) {
  std::string data = getElementText(element);
  if (data.empty()) return;
  std::string width = lengthAttr(element, "width");
  std::string height = lengthAttr(element, "height");

  barcodes::BarcodeOptions options = barcodes::DefaultOptions("qr");
  applyColours(element, options);
  options.ShowText = getAttr(element, "show-text") == "true";
  std::int64_t w = parseCSSToPixels(width, kQRDefaultPixels);
  std::int64_t h = parseCSSToPixels(height, w);
  options.Width = to_int(w);
  options.Height = to_int(h);

  auto svg = barcodes::GenerateSVG("qr", data, options, barcodes::SvgPaths::moduleRows);
  if (!svg) return;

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
  becomeImage(element, *svg, std::move(style));
}

void replaceBarcode(html::Node& element) {
  std::string data = getElementText(element);
  if (data.empty()) return;
  std::string type = to_lower(getAttr(element, "type"));
  if (type.empty()) type = "code128";
  std::string width = lengthAttr(element, "width");
  std::string height = lengthAttr(element, "height");

  barcodes::BarcodeOptions options = barcodes::DefaultOptions(type);
  applyColours(element, options);
  std::string show = getAttr(element, "show-text");
  if (show == "true") options.ShowText = true;
  if (show == "false") options.ShowText = false;
  options.Width = to_int(parseCSSToPixels(width, options.Width));
  options.Height = to_int(parseCSSToPixels(height, options.Height));

  auto svg = barcodes::GenerateSVG(type, data, options, barcodes::SvgPaths::moduleRows);
  if (!svg) return;

  std::string style = "display:inline-block;";
  style += "width:" + (width.empty() ? std::string(kBarcodeDefaultWidthCss) : width) + ";";
  style += "height:" + (height.empty() ? std::string(kBarcodeDefaultHeightCss) : height) + ";";
  becomeImage(element, *svg, std::move(style));
}

bool mayContainComponents(std::string_view html) {
  return contains_tag(html, "<qr-code") || contains_tag(html, "<bar-code");
}

Result<std::string> ProcessComponents(std::string_view html, const ContextPtr& ctx,
                                      std::size_t maxBytes) {
  bool whole = contains_html_tag(html);
  auto doc = whole ? html::parse_document(html, ctx) : html::parse_fragment(html, ctx);
  if (!doc) return fail(doc.error());
  const std::size_t room = html.size() < maxBytes ? maxBytes - html.size() : 0;
  if (auto walked = walk(doc->root(), ctx, room, maxBytes); !walked) return fail(walked.error());
  return html::serialize(*doc);
}

}  // namespace vell::pdf
