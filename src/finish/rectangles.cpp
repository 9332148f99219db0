/*
 * Gathers content tokens into instructions and holds each path back in two texts, one as written
 * and one with rectangles shortened, until the operator that ends the path shows which to write.
 * Instructions outside a path go straight out. A subpath that may yet prove a rectangle waits in
 * candidate_ and is missing from short_path_, so it must be settled before anything else is added
 * there.
 */
#include "finish/rectangles.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace vell::finish::detail {

namespace {

bool one_of(std::string_view op, std::initializer_list<std::string_view> ops) {
  for (auto o : ops) {
    if (o == op) return true;
  }
  return false;
}

// The whole text must be a number: trailing characters or an empty operand give nullopt.
std::optional<double> number(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

bool two_numbers(const std::vector<std::string>& operands) {
  return operands.size() == 2 && number(operands[0]) && number(operands[1]);
}

std::size_t decimals(const std::string& text) {
  auto dot = text.find('.');
  return dot == std::string::npos ? 0 : text.size() - dot - 1;
}

// b - a as PDF writes numbers (no exponent), with as many decimals as the
// more precise of the two: the exact difference of the decimals written,
// not the double's approximation of it.
std::optional<std::string> difference(const std::string& a, const std::string& b) {
  const std::size_t places = std::max(decimals(a), decimals(b));
  if (places > 10) return std::nullopt;
  // For 0.1 and 0.3 the difference of the doubles is slightly off 0.2, but rounding to one place
  // gives "0.2". Both operands have passed two_numbers, so the dereferences hold.
  std::string s = fmt::format("{:.{}f}", *number(b) - *number(a), places);
  if (s.find_first_not_of("-.0123456789") != std::string::npos) return std::nullopt;
  // Trailing zeros go only behind a decimal point: 1.50 becomes 1.5, but 100 must stay 100.
  if (places > 0) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

}  // namespace

void RectangleFilter::handleToken(QPDFTokenizer::Token const& token) {
  switch (token.getType()) {
    case QPDFTokenizer::tt_eof:
      return;
    case QPDFTokenizer::tt_space:
    case QPDFTokenizer::tt_comment:
      // Spacing and comments lead the text of the next instruction, so they keep their place in
      // the output.
      current_.text += token.getRawValue();
      return;
    case QPDFTokenizer::tt_word:
      current_.text += token.getRawValue();
      current_.op = token.getValue();
      handle(std::move(current_));
      // handle moves from its argument only on some branches, so the old text must be cleared
      // here.
      current_ = {};
      return;
    default:
      current_.text += token.getRawValue();
      current_.operands.push_back(token.getRawValue());
  }
}

void RectangleFilter::handleEOF() {
  flush_path();
  // Spacing or operands left without an operator follow the path they came after.
  write(current_.text);
  current_ = {};
}

void RectangleFilter::handle(Instruction&& in) {
  if (!in_path_) {
    if (in.op != "m" && in.op != "re") {
      write(in.text);
      return;
    }
    in_path_ = true;
  }
  if (one_of(in.op, {"m", "l", "c", "v", "y", "h", "re"})) {
    path_ += in.text;
    if (in.op == "m" && two_numbers(in.operands)) {
      give_up_candidate();
      candidate_.push_back(std::move(in));
    } else if (in.op == "l" && !candidate_.empty() && candidate_.size() < 5 &&
               two_numbers(in.operands)) {
      candidate_.push_back(std::move(in));
    } else if (in.op == "h" && candidate_.size() >= 4) {
      // x0 y0 m, x1 y0 l, x1 y1 l, x0 y1 l (and maybe x0 y0 l): "re" goes
      // round the same corners in the same order, so the winding stays.
      const auto& c = candidate_;
      // Corners are compared as written, so 1.0 and 1 do not match and the path keeps its long
      // form. For example, 10 20 m, 30 20 l, 30 25 l, 10 25 l, h gives 10 20 20 5 re.
      const std::string &x0 = c[0].operands[0], &y0 = c[0].operands[1];
      const std::string &x1 = c[1].operands[0], &y1 = c[2].operands[1];
      const bool rectangle = c[1].operands[1] == y0 && c[2].operands[0] == x1 &&
                             c[3].operands[0] == x0 && c[3].operands[1] == y1 &&
                             (c.size() == 4 || c[4].operands == c[0].operands);
      auto w = difference(x0, x1);
      auto h = difference(y0, y1);
      if (rectangle && w && h) {
        short_path_ += fmt::format("\n{} {} {} {} re", x0, y0, *w, *h);
        candidate_.clear();
      } else {
        give_up_candidate();
        short_path_ += in.text;
      }
    } else {
      give_up_candidate();
      short_path_ += in.text;
    }
    return;
  }
  give_up_candidate();
  if (one_of(in.op, {"W", "W*"})) {
    // A clip operator does not end the path, so both texts carry it on to the operator that does.
    path_ += in.text;
    short_path_ += in.text;
    return;
  }
  if (one_of(in.op, {"f", "F", "f*", "n"})) {
    write(short_path_);
  } else if (one_of(in.op, {"S", "s", "B", "B*", "b", "b*"})) {
    write(path_);
  } else {
    // Not a path's end: not ours to judge.
    write(path_);
  }
  write(in.text);
  path_.clear();
  short_path_.clear();
  in_path_ = false;
}

void RectangleFilter::give_up_candidate() {
  for (const auto& in : candidate_) short_path_ += in.text;
  candidate_.clear();
}

void RectangleFilter::flush_path() {
  write(path_);
  path_.clear();
  short_path_.clear();
  candidate_.clear();
  in_path_ = false;
}

}  // namespace vell::finish::detail
