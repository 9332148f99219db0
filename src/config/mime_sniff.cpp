/*
 * Names a type for a byte buffer by trying one ordered table of signatures and taking the first
 * that matches. sniff_content_type cuts the input to kSniffLength, and matches hands each table
 * row to the checker its Rule selects. If no row matches, the same cut bytes are scanned for a
 * control byte that rules out text. The checkers keep no state and see just the cut view, so a
 * format whose telling bytes lie beyond the cut is not recognised.
 */
#include "config/mime_sniff.h"

#include <array>
#include <cstdint>

namespace vell::config {

namespace {

// Selects the checker that matches runs for a row. Mp4 and Webm rows leave pattern and mask empty,
// because their checkers take the data alone.
enum class Rule {
  Exact,      // pattern under mask at offset 0
  SkipSpace,  // as exact, after leading white space
  HtmlTag,    // after leading white space, letters in any case, then ' ' or '>'
  Mp4,        // the MP4 box algorithm
  Webm,       // the WebM EBML algorithm
};

// A pattern or mask holding a zero byte needs the sv suffix in the table: a plain literal would be
// converted through its char pointer and end at the first zero.
struct Signature {
  Rule rule;
  std::string_view pattern;
  std::string_view mask;  // empty: every byte must match
  std::string_view type;
};

using namespace std::string_view_literals;

// In the order the rules are tried: the scriptable and byte-order-mark
// patterns, then images, audio and video, and archives. Only bytes that
// match none of them are judged as text or binary (see sniff_content_type), so
// a GIF header followed by printable bytes is still a GIF.
constexpr std::array kSignatures = {
    // scriptable types and byte-order marks
    Signature{Rule::HtmlTag, "<!DOCTYPE HTML", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<HTML", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<HEAD", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<SCRIPT", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<IFRAME", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<H1", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<DIV", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<FONT", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<TABLE", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<A", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<STYLE", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<TITLE", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<B", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<BODY", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<BR", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<P", {}, "text/html; charset=utf-8"},
    Signature{Rule::HtmlTag, "<!--", {}, "text/html; charset=utf-8"},
    Signature{Rule::SkipSpace, "<?xml", {}, "text/xml; charset=utf-8"},
    Signature{Rule::Exact, "%PDF-", {}, "application/pdf"},
    Signature{Rule::Exact, "%!PS-Adobe-", {}, "application/postscript"},
    Signature{Rule::Exact, "\xFE\xFF", {}, "text/plain; charset=utf-16be"},
    Signature{Rule::Exact, "\xFF\xFE", {}, "text/plain; charset=utf-16le"},
    Signature{Rule::Exact, "\xEF\xBB\xBF", {}, "text/plain; charset=utf-8"},
    // images
    Signature{Rule::Exact, "\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    Signature{Rule::Exact, "\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    Signature{Rule::Exact, "BM", {}, "image/bmp"},
    Signature{Rule::Exact, "GIF87a", {}, "image/gif"},
    Signature{Rule::Exact, "GIF89a", {}, "image/gif"},
    Signature{Rule::Exact, "RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    Signature{Rule::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, "image/png"},
    Signature{Rule::Exact, "\xFF\xD8\xFF", {}, "image/jpeg"},
    // audio and video
    Signature{Rule::Exact,
              "FORM\x00\x00\x00\x00"
              "AIFF"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    Signature{Rule::Exact, "ID3", {}, "audio/mpeg"},
    Signature{Rule::Exact, "OggS\x00"sv, {}, "application/ogg"},
    Signature{Rule::Exact, "MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    Signature{Rule::Exact,
              "RIFF\x00\x00\x00\x00"
              "AVI "sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    Signature{Rule::Exact, "RIFF\x00\x00\x00\x00WAVE"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    Signature{Rule::Mp4, {}, {}, "video/mp4"},
    Signature{Rule::Webm, {}, {}, "video/webm"},
    // archives
    Signature{Rule::Exact, "\x1F\x8B\x08", {}, "application/x-gzip"},
    Signature{Rule::Exact, "PK\x03\x04", {}, "application/zip"},
    Signature{Rule::Exact, "Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
};

bool is_space(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// The gaps in the ranges are tab, line feed, form feed, carriage return and escape (0x1B), which
// text may hold. Bytes from 0x20 up are not binary, 0x80 and above included, so UTF-8 sequences
// count as text.
bool is_binary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// Input of nothing but white space gives an empty view, which the size checks of masked_prefix and
// html_tag then reject.
std::string_view skip_space(std::string_view d) {
  std::size_t i = 0;
  while (i < d.size() && is_space(static_cast<unsigned char>(d[i]))) ++i;
  return d.substr(i);
}

// The mask is applied to the data but not to the pattern, so a pattern byte must be zero wherever
// its mask byte is, and a non-empty mask must be as long as the pattern. In the RIFF rows a length
// byte of 0x24 & 0x00 gives 0 and equals the pattern's 0, so the length field can hold anything.
bool masked_prefix(std::string_view d, std::string_view pattern, std::string_view mask) {
  if (d.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    auto m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[i]);
    if ((static_cast<unsigned char>(d[i]) & m) != static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

bool html_tag(std::string_view d, std::string_view tag) {
  d = skip_space(d);
  // One byte more than the tag is required, since the byte after it is tested below.
  if (d.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(d[i]);
    // Clearing bit 0x20 turns 'd' (0x64) into 'D' (0x44); the range test leaves '!', '-' and '1'
    // as they are.
    if (c >= 'a' && c <= 'z') c &= 0xDF;
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  // Keeps a short tag from claiming a longer one: for "<body>" the "<B" row sees 'o' here and
  // fails, and the "<BODY" row matches later.
  char end = d[tag.size()];
  return end == ' ' || end == '>';
}

// Needs at + 4 <= d.size(). The bytes go through unsigned char first, or 0x80 and above would
// sign-extend where char is signed and set the higher bits of the result.
std::uint32_t be32(std::string_view d, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

bool is_mp4(std::string_view d) {
  // Covers the fixed reads below, which end at byte 11.
  if (d.size() < 12) return false;
  std::uint32_t box = be32(d, 0);
  // The box must end inside the cut data, which keeps the loop below in bounds. A size of 0 passes
  // too and leaves the brand at offset 8 as the one chance to match.
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand. With a box of 24 the
  // brands at 16 and 20 are tested.
  for (std::size_t at = 16; at + 3 <= box; at += 4) {
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool is_webm(std::string_view d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  // Looks for the two-byte DocType id 42 82, starting at offsets 4 to 37. The first one found
  // decides the result; the search does not resume after it.
  for (std::size_t at = 4; at + 1 < d.size() && at < 38; ++at) {
    if (d[at] != '\x42' || d[at + 1] != '\x82') continue;
    at += 2;
    // The id may be the last two bytes of the data, which leaves no size byte to read.
    if (at >= d.size()) return false;
    // The element size is a variable-length integer: its leading zero bits
    // give its length.
    unsigned char first = static_cast<unsigned char>(d[at]);
    std::size_t size = 1;
    // 0x84 has its top bit set, so the size takes 1 byte; 0x42 has one leading zero bit and takes
    // 2. The bound of 8 ends the loop for a first byte of 0.
    for (unsigned mask = 0x80; size < 8 && (first & mask) == 0; mask >>= 1) ++size;
    at += size;
    if (at + 4 >= d.size()) return false;
    while (at < d.size() && d[at] == '\0') ++at;
    return d.substr(at).starts_with("webm");
  }
  return false;
}

bool matches(const Signature& s, std::string_view d) {
  // Without a default label, a compiler that checks enum switches can point out a new Rule that
  // has no case.
  switch (s.rule) {
    case Rule::Exact:
      return masked_prefix(d, s.pattern, s.mask);
    case Rule::SkipSpace:
      return masked_prefix(skip_space(d), s.pattern, s.mask);
    case Rule::HtmlTag:
      return html_tag(d, s.pattern);
    case Rule::Mp4:
      return is_mp4(d);
    case Rule::Webm:
      return is_webm(d);
  }
  return false;
}

}  // namespace

std::string sniff_content_type(std::string_view data) {
  data = data.substr(0, std::min(data.size(), kSniffLength));
  for (const auto& s : kSignatures) {
    if (matches(s, data)) return std::string(s.type);
  }
  // One binary byte is enough. Empty input matches no row and has no such byte, so it comes out as
  // plain text.
  for (char c : data) {
    if (is_binary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace vell::config
