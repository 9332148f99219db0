/*
 * Turns checked text into flat runs of modules, 1 for a bar and 0 for a space, and computes check
 * digits. For Code 39, text may first be expanded to full-ASCII pairs, then gain a check
 * character, and only then become modules; the check character must cover the expanded symbols.
 * The pattern functions look characters up in constant tables without testing them, so callers
 * must validate first. No state changes between calls.
 */
#include "pdf/barcodes/linear.h"

#include <array>

namespace vell::barcodes {

namespace {

// Nine elements per character, bar first, alternating bar and space; a set
// bit (most significant first) is a wide element. Indexed like kCode39Alphabet.
constexpr std::array<std::uint16_t, 43> kCode39Patterns{
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064,  // 0-9
    0x109, 0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C,  // A-J
    0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,  // K-T
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0, 0x085, 0x184, 0x0C4, 0x0A8,  // U-$
    0x0A2, 0x08A, 0x02A,                                                   // / + %
};
constexpr std::uint16_t kCode39Asterisk = 0x094;
// Three wide and six narrow elements thus make 12 modules per character, before the gap.
constexpr int kCode39Wide = 2;

// Full-ASCII pairs for every ASCII code; an empty entry stands for itself.
constexpr std::array<std::string_view, 128> kCode39Extended = [] {
  std::array<std::string_view, 128> t{};
  constexpr std::string_view kDollar[] = {"$A", "$B", "$C", "$D", "$E", "$F", "$G", "$H", "$I",
                                          "$J", "$K", "$L", "$M", "$N", "$O", "$P", "$Q", "$R",
                                          "$S", "$T", "$U", "$V", "$W", "$X", "$Y", "$Z"};
  constexpr std::string_view kPlus[] = {"+A", "+B", "+C", "+D", "+E", "+F", "+G", "+H", "+I",
                                        "+J", "+K", "+L", "+M", "+N", "+O", "+P", "+Q", "+R",
                                        "+S", "+T", "+U", "+V", "+W", "+X", "+Y", "+Z"};
  constexpr std::string_view kSlash[] = {"/A", "/B", "/C", "/D", "/E", "/F",
                                         "/G", "/H", "/I", "/J", "/K", "/L"};
  // Entries not set here stay empty: space, '-', '.', digits and capitals. The shift characters $
  // % / + do get pairs of their own, so in expanded text each of them that starts a symbol starts
  // a pair.
  t[0] = "%U";
  for (int i = 0; i < 26; ++i) t[1 + i] = kDollar[i];
  t[27] = "%A", t[28] = "%B", t[29] = "%C", t[30] = "%D", t[31] = "%E";
  for (int i = 0; i < 12; ++i) t['!' + i] = kSlash[i];  // ! " # $ % & ' ( ) * + ,
  t['/'] = "/O", t[':'] = "/Z";
  t[';'] = "%F", t['<'] = "%G", t['='] = "%H", t['>'] = "%I", t['?'] = "%J", t['@'] = "%V";
  t['['] = "%K", t['\\'] = "%L", t[']'] = "%M", t['^'] = "%N", t['_'] = "%O", t['`'] = "%W";
  for (int i = 0; i < 26; ++i) t['a' + i] = kPlus[i];
  t['{'] = "%P", t['|'] = "%Q", t['}'] = "%R", t['~'] = "%S", t[127] = "%T";
  return t;
}();

void append_code39(std::vector<std::uint8_t>& out, std::uint16_t pattern) {
  for (int e = 0; e < 9; ++e) {
    // Pattern 0x034 is 000110100 in binary, so '0' gets widths 1 1 1 2 2 1 2 1 1 and the modules
    // 101001101101.
    const int width = (pattern >> (8 - e)) & 1 ? kCode39Wide : 1;
    out.insert(out.end(), width, e % 2 == 0 ? 1 : 0);
  }
}

// Interleaved 2 of 5 digit patterns: five elements, a set bit (most
// significant first) is wide.
constexpr std::array<std::uint8_t, 10> kItfPatterns{0x06, 0x11, 0x09, 0x18, 0x05,
                                                    0x14, 0x0C, 0x03, 0x12, 0x0A};
constexpr int kItfWide = 3;

}  // namespace

std::optional<std::string> code39_full_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    // Must be unsigned: a negative char would pass the test below and index before the table.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 128) return std::nullopt;
    if (kCode39Extended[c].empty()) {
      out.push_back(ch);
    } else {
      out += kCode39Extended[c];
    }
  }
  return out;
}

char code39_check_char(std::string_view symbols) {
  std::size_t sum = 0;
  // Each symbol must be in the alphabet, as find's result is added untested. An empty string sums
  // to 0 and gives '0'.
  for (char c : symbols) sum += kCode39Alphabet.find(c);
  return kCode39Alphabet[sum % kCode39Alphabet.size()];
}

std::vector<std::uint8_t> code39_modules(std::string_view symbols) {
  std::vector<std::uint8_t> out;
  // Each character is 3 wide and 6 narrow elements, then a narrow gap.
  out.reserve((symbols.size() + 2) * (3 * kCode39Wide + 7));
  append_code39(out, kCode39Asterisk);
  for (char c : symbols) {
    // Patterns begin and end with a bar, so without this gap neighbouring characters would merge.
    out.push_back(0);
    append_code39(out, kCode39Patterns[kCode39Alphabet.find(c)]);
  }
  out.push_back(0);
  append_code39(out, kCode39Asterisk);
  return out;
}

std::vector<std::uint8_t> itf_modules(std::string_view digits) {
  std::vector<std::uint8_t> out;
  out.reserve(4 + digits.size() / 2 * (2 * (2 * kItfWide + 3)) + kItfWide + 2);
  out.insert(out.end(), {1, 0, 1, 0});
  // Digits go in pairs, the first as bars and the second as the spaces between them. "12" has
  // patterns 10001 and 01001, giving 111 0 1 000 1 0 1 0 111 000. An odd last digit would be left
  // out, which encode_itf rules out beforehand.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const std::uint8_t bars = kItfPatterns[digits[i] - '0'];
    const std::uint8_t spaces = kItfPatterns[digits[i + 1] - '0'];
    for (int e = 0; e < 5; ++e) {
      out.insert(out.end(), (bars >> (4 - e)) & 1 ? kItfWide : 1, 1);
      out.insert(out.end(), (spaces >> (4 - e)) & 1 ? kItfWide : 1, 0);
    }
  }
  // The stop (wide bar, narrow space, narrow bar) differs from the start's four narrow elements,
  // which lets a reader tell the direction.
  out.insert(out.end(), kItfWide, 1);
  out.insert(out.end(), {0, 1});
  return out;
}

char ean_check_digit(std::string_view digits) {
  int sum = 0;
  bool triple = true;
  // Weighting from the right gives the last digit 3 for both 7 and 12 digits.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, triple = !triple) {
    sum += (*it - '0') * (triple ? 3 : 1);
  }
  // The outer modulo covers sums ending in 0: "1234567" sums to 60, and 10 - 0 must become 0, not
  // 10.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

}  // namespace vell::barcodes
