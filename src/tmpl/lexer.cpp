/*
 * Splits template source into tokens, alternating between literal text and the actions between
 * "{{" and "}}". run calls lex_text until done_ is set; lex_text emits the text before the next
 * "{{" and passes control to lex_comment or lex_action, which on success leave pos_ past the
 * closing delimiter. The token list ends in a single Eof or Error. pos_ and line_ move separately,
 * so code that skips characters without emitting them must count their newlines too, or later
 * tokens carry wrong lines.
 */
#include "tmpl/lexer.h"

#include <array>
#include <cstddef>
#include <utility>

namespace vell::tmpl {

namespace {

constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

struct Keyword {
  std::string_view word;
  Tok tok;
};
// true and false share one token kind, so only the token's text tells them apart.
constexpr std::array<Keyword, 13> kKeywords{{
    {"block", Tok::Block},
    {"break", Tok::Break},
    {"continue", Tok::Continue},
    {"define", Tok::Define},
    {"else", Tok::Else},
    {"end", Tok::End},
    {"if", Tok::If},
    {"range", Tok::Range},
    {"template", Tok::Template},
    {"with", Tok::With},
    {"nil", Tok::Nil},
    {"true", Tok::Bool},
    {"false", Tok::Bool},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as letters, so a UTF-8 name stays in one token without being decoded.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  Lexed run() {
    while (!done_) lex_text();
    return std::move(out_);
  }

 private:
  // The token gets the line it starts on; line_ moves past the newlines inside it only afterwards.
  void emit(Tok t, std::size_t start, std::size_t end) {
    out_.tokens.push_back({t, src_.substr(start, end - start), line_});
    count_lines(start, end);
  }
  void count_lines(std::size_t start, std::size_t end) {
    for (std::size_t i = start; i < end; ++i) line_ += src_[i] == '\n';
  }
  // The Error token has no text; the message goes to out_.error. Setting done_ stops run, but a
  // caller must still return at once, since its own loop does not look at done_.
  void fail(std::string msg) {
    out_.tokens.push_back({Tok::Error, {}, line_});
    out_.error = std::move(msg);
    done_ = true;
  }
  bool at(std::size_t p, std::string_view s) const { return src_.substr(p).starts_with(s); }
  // "}}" or " -}}" at p: returns the length to skip, 0 if neither.
  std::size_t right_delim(std::size_t p, bool& trim) const {
    // The whitespace before '-' is part of the marker, so the trimming form is 4 characters long
    // and the plain one 2.
    if (p + 1 < src_.size() && is_space(src_[p]) && src_[p + 1] == '-' && at(p + 2, kRight)) {
      trim = true;
      return 2 + kRight.size();
    }
    trim = false;
    return at(p, kRight) ? kRight.size() : 0;
  }
  std::size_t skip_spaces(std::size_t p) {
    std::size_t q = p;
    while (q < src_.size() && is_space(src_[q])) ++q;
    count_lines(p, q);
    return q;
  }

  void lex_text() {
    std::size_t x = src_.find(kLeft, pos_);
    if (x == std::string_view::npos) {
      if (pos_ < src_.size()) emit(Tok::Text, pos_, src_.size());
      out_.tokens.push_back({Tok::Eof, {}, line_});
      done_ = true;
      return;
    }
    std::size_t after = x + kLeft.size();
    // The dash needs whitespace after it: "{{- 3}}" trims, while "{{-3}}" is an action holding the
    // number -3.
    bool trim = after + 1 < src_.size() && src_[after] == '-' && is_space(src_[after + 1]);
    std::size_t end = x;
    if (trim) {
      while (end > pos_ && is_space(src_[end - 1])) --end;
    }
    // Text trimmed down to nothing yields no token, but its newlines are still counted.
    if (end > pos_) emit(Tok::Text, pos_, end);
    count_lines(end, x);
    std::size_t p = after + (trim ? 2 : 0);
    if (p > after) count_lines(after, p);
    if (at(p, "/*")) {
      lex_comment(x, p);
      return;
    }
    emit(Tok::LeftDelim, x, after);
    pos_ = p;
    lex_action();
  }

  void lex_comment(std::size_t start, std::size_t p) {
    std::size_t close = src_.find("*/", p + 2);
    if (close == std::string_view::npos) {
      count_lines(start, src_.size());
      return fail("unclosed comment");
    }
    count_lines(p, close + 2);
    bool trim = false;
    std::size_t n = right_delim(close + 2, trim);
    if (n == 0) return fail("comment ends before closing delimiter");
    count_lines(close + 2, close + 2 + n);
    pos_ = close + 2 + n;
    if (trim) pos_ = skip_spaces(pos_);
  }

  // Tests for the closing delimiter first on each turn, so that its characters are not taken for
  // other tokens. parens holds the open depth, which must be back at 0 by then.
  void lex_action() {
    int parens = 0;
    for (;;) {
      if (pos_ >= src_.size()) return fail("unclosed action");
      bool trim = false;
      if (std::size_t n = right_delim(pos_, trim); n != 0) {
        if (parens > 0) return fail("unclosed left paren");
        emit(Tok::RightDelim, pos_, pos_ + n);
        pos_ += n;
        if (trim) pos_ = skip_spaces(pos_);
        return;
      }
      std::size_t s = pos_;
      char c = src_[pos_];
      if (is_space(c)) {
        while (pos_ < src_.size() && is_space(src_[pos_])) ++pos_;
        // The last space before "-}}" belongs to the trim marker.
        if (at(pos_, "-}}") && --pos_ == s) continue;
        // With three spaces before "-}}" this emits two and leaves the third, so that right_delim
        // matches on the next turn.
        emit(Tok::Space, s, pos_);
      } else if (c == '=') {
        emit(Tok::Assign, s, ++pos_);
      } else if (c == ':') {
        if (!at(pos_ + 1, "=")) return fail("expected :=");
        pos_ += 2;
        emit(Tok::Declare, s, pos_);
      } else if (c == '|') {
        emit(Tok::Pipe, s, ++pos_);
      } else if (c == ',') {
        emit(Tok::Comma, s, ++pos_);
      } else if (c == '"' || c == '\'') {
        if (!lex_quote(c)) return;
      } else if (c == '`') {
        std::size_t e = src_.find('`', pos_ + 1);
        if (e == std::string_view::npos) return fail("unterminated raw quoted string");
        pos_ = e + 1;
        emit(Tok::RawString, s, pos_);
      } else if (c == '$') {
        ++pos_;
        while (pos_ < src_.size() && is_alnum(src_[pos_])) ++pos_;
        emit(Tok::Variable, s, pos_);
      } else if (c == '.') {
        if (pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1])) {
          if (!lex_number()) return;
        } else {
          ++pos_;
          while (pos_ < src_.size() && is_alnum(src_[pos_])) ++pos_;
          // A lone "." is Dot and ".Foo" is one Field that includes its dot, so "$x.y" comes out
          // as a Variable followed by a Field.
          emit(pos_ - s == 1 ? Tok::Dot : Tok::Field, s, pos_);
        }
      } else if (is_digit(c) || c == '+' || c == '-') {
        if (!lex_number()) return;
      } else if (is_alpha(c)) {
        while (pos_ < src_.size() && is_alnum(src_[pos_])) ++pos_;
        std::string_view word = src_.substr(s, pos_ - s);
        Tok t = Tok::Identifier;
        // Compared with the whole word, so "iffy" stays an Identifier.
        for (const Keyword& k : kKeywords) {
          if (k.word == word) t = k.tok;
        }
        emit(t, s, pos_);
      } else if (c == '(') {
        ++parens;
        emit(Tok::LeftParen, s, ++pos_);
      } else if (c == ')') {
        if (--parens < 0) return fail("unexpected right paren");
        emit(Tok::RightParen, s, ++pos_);
      } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) {
        emit(Tok::Char, s, ++pos_);
      } else {
        return fail("bad character in action");
      }
    }
  }

  // Keeps quotes and escapes in the token as written. A backslash hides the next character, so
  // "a\"b" is one token, but a newline ends the search even after a backslash.
  bool lex_quote(char q) {
    std::size_t s = pos_++;
    while (pos_ < src_.size() && src_[pos_] != q) {
      if (src_[pos_] == '\\') ++pos_;
      if (pos_ < src_.size() && src_[pos_] == '\n') break;
      ++pos_;
    }
    // pos_ can be one beyond the end when the source stops right after a backslash, so the bound
    // is tested with >= and before the read.
    if (pos_ >= src_.size() || src_[pos_] != q) {
      fail(q == '"' ? "unterminated quoted string" : "unterminated character constant");
      return false;
    }
    ++pos_;
    emit(q == '"' ? Tok::String : Tok::CharConst, s, pos_);
    return true;
  }

  // Takes an optional sign, base prefix, digits, fraction and exponent, each as far as it goes.
  // False means fail was called and lex_action must return.
  bool lex_number() {
    std::size_t s = pos_;
    auto accept = [&](std::string_view set) {
      if (pos_ < src_.size() && set.find(src_[pos_]) != std::string_view::npos) {
        ++pos_;
        return true;
      }
      return false;
    };
    auto run = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    run(digits);
    if (accept(".")) run(digits);
    // Only the decimal set has 11 characters, so the length stands for base 10; in hex 'e' is
    // already a digit. A change to a set must keep this test true.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      run("0123456789_");
    }
    // "3x" is refused as one bad number instead of being split into a number and a name.
    if (pos_ < src_.size() && is_alnum(src_[pos_])) {
      ++pos_;
      fail("bad number syntax: " + std::string(src_.substr(s, pos_ - s)));
      return false;
    }
    emit(Tok::Number, s, pos_);
    return true;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool done_ = false;
  Lexed out_;
};

}  // namespace

Lexed lex(std::string_view src) { return Lexer(src).run(); }

}  // namespace vell::tmpl
