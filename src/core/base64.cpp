/*
 * Converts bytes to padded base64 text and back. Both decoders share decode_impl, which gathers
 * four six-bit values in quad and emits three bytes per full group; a padded group leaves the loop
 * unwritten and is finished after it. The decoding table is derived from the alphabet at compile
 * time, so the two directions cannot disagree.
 */
#include "core/base64.h"

#include <array>
#include <fmt/format.h>

namespace vell::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its six-bit value, or -1 for bytes outside the alphabet, '=' among them.
constexpr std::array<signed char, 256> make_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return t;
}
constexpr auto kTable = make_table();

Result<std::string> decode_impl(std::string_view text, bool skip_crlf) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned quad[4];
  int n = 0;
  int pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (skip_crlf && (c == '\r' || c == '\n')) continue;
    // One six-bit value cannot fill a byte, so '=' needs two before it. "QQ==" puts 16, 16, 0, 0
    // in quad and yields the single byte 0x41.
    if (c == '=') {
      // Padding may only complete the last group.
      if (n < 2) return fail(fmt::format("illegal base64 data at input byte {}", i));
      ++pad;
      quad[n++] = 0;
      if (n == 4) {
        // After the '=' that completes the group just skipped line breaks may follow. The break
        // then leaves n at 4 for the block after the loop.
        for (std::size_t j = i + 1; j < text.size(); ++j) {
          if (skip_crlf && (text[j] == '\r' || text[j] == '\n')) continue;
          return fail(fmt::format("illegal base64 data at input byte {}", j));
        }
        break;
      }
      continue;
    }
    signed char v = kTable[static_cast<unsigned char>(c)];
    // A letter after '=' is an error too: "QQ=Q" fails at byte 3.
    if (v < 0 || pad > 0) return fail(fmt::format("illegal base64 data at input byte {}", i));
    quad[n++] = static_cast<unsigned>(v);
    if (n == 4) {
      unsigned w = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      out.push_back(static_cast<char>(w >> 16));
      out.push_back(static_cast<char>((w >> 8) & 0xFF));
      out.push_back(static_cast<char>(w & 0xFF));
      n = 0;
    }
  }
  // Reached with n == 4 just for a padded group, since unpadded ones reset n. One '=' gives two
  // bytes, two give one.
  if (n == 4) {
    unsigned w = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
    out.push_back(static_cast<char>(w >> 16));
    if (pad < 2) out.push_back(static_cast<char>((w >> 8) & 0xFF));
    n = 0;
  }
  // The text ended inside a group, as "QUI" or "QQ=" does.
  if (n != 0) return fail(fmt::format("illegal base64 data at input byte {}", text.size()));
  return out;
}

}  // namespace

void encode_append(std::string& out, std::string_view data) {
  std::size_t start = out.size();
  // Four characters per three bytes, rounded up: 4 bytes need (4 + 2) / 3 * 4 = 8. The resize may
  // move the buffer, so p is taken after it, and data must not be a view into out.
  out.resize(start + (data.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    unsigned w = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    *p++ = kAlphabet[w >> 18];
    *p++ = kAlphabet[(w >> 12) & 63];
    *p++ = kAlphabet[(w >> 6) & 63];
    *p++ = kAlphabet[w & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero bits: the lone byte 0x41 gives 16 and 16, hence "QQ==".
    unsigned w = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) w |= static_cast<unsigned char>(data[i + 1]) << 8;
    *p++ = kAlphabet[w >> 18];
    *p++ = kAlphabet[(w >> 12) & 63];
    *p++ = rest == 2 ? kAlphabet[(w >> 6) & 63] : '=';
    *p++ = '=';
  }
}

std::string encode(std::string_view data) {
  std::string out;
  encode_append(out, data);
  return out;
}

Result<std::string> decode(std::string_view text) { return decode_impl(text, false); }
Result<std::string> decode_skip_crlf(std::string_view text) { return decode_impl(text, true); }

}  // namespace vell::base64
