/*
 * Turns operands into text for print, println and printf, writing through a BoundedText that can
 * refuse. sprintf splits the format into literal runs and directives, and hands each directive
 * with the next operand to format_one, which picks a form by verb and kind and finishes with pad
 * or bad_verb. Forms of unknown length are first built in a Scratch that may take no more than the
 * output's remaining room, and a refusal there is passed on to the output.
 */
#include "tmpl/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/ascii.h"
#include "core/quote.h"

namespace vell::tmpl {

namespace {

// The flags, width and precision of one printf directive (%-08.3f).
struct Directive {
  // "%0-5d" sets both zero and minus; pad tests minus first, so the fill is still spaces.
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  // -1 means none was given, which differs from 0: float_text turns -1 into six digits, while 0
  // gives none and leaves the integer 0 without digits.
  int prec = -1;
};

// Counts the bytes that do not continue a UTF-8 character (10xxxxxx), so "é", two bytes long,
// counts as 1 and widths are measured in characters.
std::size_t rune_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Appends `s` padded to the verb's width; zero padding goes after a sign.
void pad(BoundedText& out, std::string_view s, const Directive& sp, bool numeric) {
  std::size_t n = rune_count(s);
  std::size_t w = sp.width < 0 ? 0 : static_cast<std::size_t>(sp.width);
  if (n >= w) {
    out += s;
    return;
  }
  std::size_t fill = w - n;
  // Asks for bytes, not characters: the text's full size plus one byte per fill character. A
  // refusal leaves before either part is written.
  if (!out.reserve(s.size() + fill)) return;
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    // The sign stays in front of the zeros: "-5" at width 5 has fill 3 and is written as "-",
    // "000", "5", giving "-0005".
    std::size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ') ? 1 : 0;
    out += s.substr(0, sign);
    out.append(fill, '0');
    out += s.substr(sign);
  } else {
    out.append(fill, ' ');
    out += s;
  }
}

// A scratch text for one operand's form before it is padded, limited to
// what the output can still take.
struct Scratch {
  explicit Scratch(const BoundedText& out) : text(s, out.room()) {}
  // Must stay declared before text: members are initialised in declaration order, and text is
  // built over s.
  std::string s;
  BoundedText text;
};

// Pads the scratch into `out`, or refuses `out` when the scratch was.
void pad(BoundedText& out, const Scratch& scratch, const Directive& sp, bool numeric) {
  if (!scratch.text.ok()) {
    out.refuse();
    return;
  }
  pad(out, scratch.s, sp, numeric);
}

// A precision asks for at least that many characters: refused before the
// digits are made when the output cannot take them.
bool precision_fits(BoundedText& out, const Directive& sp) {
  // Testing for a value above 0 first keeps -1 from turning into a huge std::size_t in the cast.
  if (sp.prec > 0 && static_cast<std::size_t>(sp.prec) > out.room()) return out.refuse();
  return true;
}

void bad_verb(BoundedText& out, char verb, const Value& v) {
  out += "%!";
  out += verb;
  out += '(';
  if (v.is_null()) {
    out += "<nil>";
  } else {
    out += v.type_name();
    out += '=';
    append_text(out, v);
  }
  out += ')';
}

// Joins sign, base prefix and digits in that order; the width is left to pad. For -255 in base 16
// with '#', the digits are "ff" and the result is "-0xff".
std::string int_text(std::int64_t i, int base, bool upper, const Directive& sp) {
  char buf[64];  // 64 binary digits at most; bases here are 10 and 16
  // Negating after the cast to unsigned also works for the smallest int64, whose magnitude 2^63
  // does not fit a signed 64-bit integer.
  std::uint64_t u = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  auto r = std::to_chars(buf, buf + sizeof buf, u, base);
  std::string digits(buf, r.ec == std::errc() ? r.ptr : buf);
  if (upper) {
    digits = ascii::to_upper(digits);
  }
  // Precision is a minimum count of digits, without sign or prefix: 7 with precision 3 becomes
  // "007".
  if (sp.prec >= 0 && digits.size() < static_cast<std::size_t>(sp.prec)) {
    digits.insert(0, static_cast<std::size_t>(sp.prec) - digits.size(), '0');
  }
  if (sp.prec == 0 && i == 0) digits.clear();
  std::string s;
  if (i < 0) {
    s = "-";
  } else if (sp.plus) {
    s = "+";
  } else if (sp.space) {
    s = " ";
  }
  if (sp.sharp && base == 16) s += upper ? "0X" : "0x";
  return s + digits;
}

// `d` in fixed notation with `prec` digits after the point, exact: the
// binary value's decimal expansion rounded half to even, for any precision.
// The text is at most a sign, 309 integer digits, the point and the digits.
std::string fixed_digits(double d, int prec) {
  std::string s(std::size_t{1 + 309 + 1} + static_cast<std::size_t>(prec), '\0');
  auto r = std::to_chars(s.data(), s.data() + s.size(), d, std::chars_format::fixed, prec);
  // A failed conversion gives an empty text, so float_text tests for that before it looks at s[0].
  s.resize(r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - s.data()) : 0);
  return s;
}

std::string float_text(double d, const Directive& sp) {
  std::string s;
  if (std::isnan(d)) {
    s = "NaN";
  } else if (std::isinf(d)) {
    s = d > 0 ? "+Inf" : "-Inf";
  } else {
    s = fixed_digits(d, sp.prec < 0 ? 6 : sp.prec);
    // The sign is read from the text, not from d < 0, so negative zero, which prints with a minus,
    // does not get a plus as well.
    if (!s.empty() && s[0] != '-' && sp.plus) s.insert(0, "+");
    if (!s.empty() && s[0] != '-' && !sp.plus && sp.space) s.insert(0, " ");
  }
  return s;
}

// Two digits per byte, high half first: "hi" is the bytes 68 69 and becomes "6869".
void hex_bytes(BoundedText& out, std::string_view s, bool upper) {
  if (!out.reserve(2 * s.size())) return;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
}

// Integers and finite floats: their precision is checked first.
void int_verb(BoundedText& out, std::int64_t i, int base, bool upper, const Directive& sp) {
  if (precision_fits(out, sp)) pad(out, int_text(i, base, upper, sp), sp, true);
}
void float_verb(BoundedText& out, double d, const Directive& sp) {
  // NaN and the infinities have no digits for a precision to fill, so a large precision must not
  // refuse them.
  if (std::isfinite(d) && !precision_fits(out, sp)) return;
  pad(out, float_text(d, sp), sp, true);
}

void format_one(BoundedText& out, char verb, const Directive& sp, const Value& v) {
  using K = Value::Kind;
  // The verb goes to each element and the width to the bracketed whole: "%6d" on the list 1, 2
  // gives "[1 2]" with one space in front. An element that does not fit is reported inside the
  // brackets.
  if (v.kind() == K::List && verb != 'v' && verb != 's') {
    Scratch s(out);
    s.text += '[';
    bool first = true;
    for (const Value& e : v.list()) {
      if (!first) s.text += ' ';
      first = false;
      format_one(s.text, verb, Directive{}, e);
    }
    s.text += ']';
    return pad(out, s, sp, false);
  }
  switch (verb) {
    case 'v':
      if (v.kind() == K::Int) return int_verb(out, v.as_int(), 10, false, sp);
      // Without a precision a double takes its default text form; with one it is written in fixed
      // notation, as under 'f'.
      if (v.kind() == K::Double && sp.prec < 0) {
        Scratch s(out);
        append_text(s.text, v);
        return pad(out, s, sp, true);
      }
      if (v.kind() == K::Double) return float_verb(out, v.as_double(), sp);
      if (v.is_text()) {
        std::string_view t = v.text();
        return pad(out, sp.prec >= 0 ? t.substr(0, static_cast<std::size_t>(sp.prec)) : t, sp,
                   false);
      }
      {
        Scratch s(out);
        append_text(s.text, v);
        return pad(out, s, sp, false);
      }
    case 's':
      if (v.is_text()) {
        std::string_view t = v.text();
        if (sp.prec >= 0) {
          // Precision counts characters.
          std::size_t i = 0, n = 0;
          // Each turn passes one character with its continuation bytes, so the cut does not split
          // one: "aéb" with precision 2 stops at i = 3 and keeps "aé".
          while (i < t.size() && n < static_cast<std::size_t>(sp.prec)) {
            ++i;
            while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
            ++n;
          }
          t = t.substr(0, i);
        }
        return pad(out, t, sp, false);
      }
      if (v.kind() == K::Map || v.kind() == K::List) {
        Scratch s(out);
        append_text(s.text, v);
        return pad(out, s, sp, false);
      }
      return bad_verb(out, verb, v);
    case 'd':
      if (v.kind() == K::Int) return int_verb(out, v.as_int(), 10, false, sp);
      return bad_verb(out, verb, v);
    case 'f':
    case 'F':
      if (v.kind() == K::Double) return float_verb(out, v.as_double(), sp);
      return bad_verb(out, verb, v);
    case 't':
      if (v.kind() == K::Bool) return pad(out, v.as_bool() ? "true" : "false", sp, false);
      return bad_verb(out, verb, v);
    case 'q':
      if (v.is_text()) {
        Scratch s(out);
        append_quoted(s.text, v.text());
        return pad(out, s, sp, false);
      }
      if (v.kind() == K::Int && v.as_int() >= 0 && v.as_int() <= 0x10FFFF) {
        std::string ch;
        auto r = static_cast<std::uint32_t>(v.as_int());
        append_utf8(ch, static_cast<std::uint32_t>(r));
        std::string q;
        BoundedText quoted(q, 16);  // one character: at most "\x7f" and the quotes
        append_quoted(quoted, ch);
        // append_quoted writes double quotes, so the outer pair is swapped for single ones. Inside
        // them ' needs a backslash and " no longer does, hence the two special cases.
        if (ch == "'") {
          q = "'\\''";
        } else {
          if (q == "\"\\\"\"") q = "\"\"\"";
          q.front() = '\'';
          q.back() = '\'';
        }
        return pad(out, q, sp, false);
      }
      return bad_verb(out, verb, v);
    case 'x':
    case 'X':
      if (v.kind() == K::Int) return int_verb(out, v.as_int(), 16, verb == 'X', sp);
      if (v.is_text()) {
        Scratch s(out);
        if (sp.sharp) s.text += verb == 'X' ? "0X" : "0x";
        std::string_view t = v.text();
        // Precision counts input bytes here, not hex digits: "abc" with precision 2 gives "6162".
        if (sp.prec >= 0) t = t.substr(0, static_cast<std::size_t>(sp.prec));
        hex_bytes(s.text, t, verb == 'X');
        return pad(out, s, sp, false);
      }
      return bad_verb(out, verb, v);
    case 'c':
      if (v.kind() == K::Int) {
        std::string s;
        BoundedText quoted(s, 16);
        format_one(quoted, 'q', Directive{}, v);
        return pad(out, std::string_view(s).substr(1, s.size() - 2), sp, false);
      }
      return bad_verb(out, verb, v);
    default:
      return bad_verb(out, verb, v);
  }
}

}  // namespace

namespace {

// What the texts among `args` take: a part of the output known in advance,
// so that the whole of it is refused before anything is copied.
std::size_t text_bytes(std::span<const Value> args) {
  std::size_t size = 0;
  for (const Value& a : args) size += a.text().size();
  return size;
}

}  // namespace

void sprint(BoundedText& out, std::span<const Value> args) {
  if (!out.reserve(text_bytes(args))) return;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !args[i].is_text() && !args[i - 1].is_text()) out += ' ';
    append_text(out, args[i]);
  }
}

void sprintln(BoundedText& out, std::span<const Value> args) {
  // n operands need n - 1 spaces and one newline, hence args.size() bytes on top of the texts.
  if (!out.reserve(text_bytes(args) + args.size())) return;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    append_text(out, args[i]);
  }
  out += '\n';
}

// Walks f once, copying literal text up to each '%' and then reading flags, width, precision and
// verb in that order. arg moves only when a verb takes an operand, so "%%" uses none.
void sprintf(BoundedText& out, std::string_view f, std::span<const Value> args) {
  std::size_t arg = 0;
  std::size_t i = 0;
  while (i < f.size() && out.ok()) {
    std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out += f.substr(i);
      break;
    }
    out += f.substr(i, pct - i);
    i = pct + 1;
    Directive sp;
    // '0' is taken as a flag before the width is read: "%05d" gives zero = true and width 5.
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '-') {
        sp.minus = true;
      } else if (c == '+') {
        sp.plus = true;
      } else if (c == ' ') {
        sp.space = true;
      } else if (c == '0') {
        sp.zero = !sp.minus;
      } else if (c == '#') {
        sp.sharp = true;
      } else {
        break;
      }
    }
    // Widths and precisions beyond a million are refused (%!(BADWIDTH),
    // %!(BADPREC)), so that one verb cannot pad a page without bound.
    constexpr long kTooLarge = 1000000;
    auto number = [&]() -> long {
      long n = -1;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        // Held at one past the limit, so a long run of digits cannot overflow yet still tests as
        // too large. All its digits are consumed, so the verb is found behind them.
        n = std::min((n < 0 ? 0 : n) * 10 + (f[i++] - '0'), kTooLarge + 1);
      }
      return n;
    };
    long width = number();
    if (width > kTooLarge) {
      out += "%!(BADWIDTH)";
      width = -1;
    }
    sp.width = static_cast<int>(width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      long prec = number();
      if (prec > kTooLarge) {
        out += "%!(BADPREC)";
        sp.prec = -1;
      } else {
        sp.prec = prec < 0 ? 0 : static_cast<int>(prec);  // "%.f" means no digits
      }
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i++];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (arg >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    format_one(out, verb, sp, args[arg++]);
  }
  // Operands that no verb asked for are listed with their types: one left-over text "a" gives
  // "%!(EXTRA string=a)".
  if (arg < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = arg; k < args.size(); ++k) {
      if (k > arg) out += ", ";
      out += args[k].is_null() ? std::string_view("<nil>") : args[k].type_name();
      out += '=';
      append_text(out, args[k]);
    }
    out += ')';
  }
}

}  // namespace vell::tmpl
