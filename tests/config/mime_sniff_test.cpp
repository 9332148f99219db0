/*
 * Feeds byte strings to sniff_content_type and compares the complete type string it returns,
 * charset included. The table runs through text and markup, then binary signatures, then
 * signatures followed by printable words that would pass as text if the text rule came first. A
 * second test pins down how many leading bytes can influence the answer.
 */
#include "config/mime_sniff.h"

#include <gtest/gtest.h>

namespace vell::config {
namespace {

using namespace std::string_literals;

// Input without a known signature is text unless it holds binary control bytes. The UTF-8 row has
// bytes above 0x7F and stays text, while 01 02 03 04 falls back to application/octet-stream. Empty
// input counts as text.
TEST(SniffContentType, Table) {
  struct Row {
    const char* name;
    // A std::string carries its length, so inputs may contain zero bytes. That needs the s suffix
    // on the literal: the icon row has six bytes, but without the suffix it would end at its first
    // zero and become empty.
    std::string data;
    const char* type;
  };
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  // Some literals are split because a hex escape swallows each hex digit after it: "\x18" directly
  // before "ftyp" would take in the f. In the compatible brand row mp41 stands at byte 20, so
  // looking only at the major brand at byte 8 would miss it.
  const Row rows[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"plain text", "hello, world\n", "text/plain; charset=utf-8"},
      {"utf-8 text", "gr\xC3\xBC\xC3\x9F dich", "text/plain; charset=utf-8"},
      {"html doctype any case", "  <!doctype html><p>x", "text/html; charset=utf-8"},
      {"html tag then space", "<HtMl lang=en>", "text/html; charset=utf-8"},
      {"html tag needs a terminator", "<html5>", "text/plain; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"xml after white space", "\n<?xml version=\"1.0\"?><svg/>", "text/xml; charset=utf-8"},
      {"svg without declaration is text", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>",
       "text/plain; charset=utf-8"},
      {"pdf", "%PDF-1.7\n\x80\x81", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\0"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"png", png, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"gif87a", "GIF87a\x01\0\x01\0"s, "image/gif"},
      {"gif89a", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"bmp", "BM\x3a\0\0\0\0\0"s, "image/bmp"},
      {"icon", "\0\0\1\0\1\0"s, "image/x-icon"},
      {"cursor", "\0\0\2\0\1\0"s, "image/x-icon"},
      {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
      {"aiff",
       "FORM\0\0\0\x24"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\x03\0\0\0\0\0\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"mp4 major brand",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0isommp42"s,
       "video/mp4"},
      {"mp4 compatible brand",
       "\0\0\0\x18"
       "ftypisom\0\0\0\0isommp41"s,
       "video/mp4"},
      {"ftyp without mp4",
       "\0\0\0\x18"
       "ftypqt  \0\0\0\0qt  qt  "s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s,
       "application/octet-stream"},
      {"gzip", "\x1F\x8B\x08\0\0\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      {"unknown binary", "\x01\x02\x03\x04"s, "application/octet-stream"},
      // A signature decides before the text rule, whatever printable bytes follow.
      {"gif87a then text", "GIF87a and printable words", "image/gif"},
      {"gif89a then text", "GIF89a and printable words", "image/gif"},
      {"jpeg then text", "\xFF\xD8\xFF and printable words", "image/jpeg"},
      {"png then text", "\x89PNG\r\n\x1a\n and printable words", "image/png"},
      {"bmp then text", "BMW and more", "image/bmp"},
      {"webp then text", "RIFFsizeWEBPVP8 and printable words", "image/webp"},
      {"id3 then text", "ID3 and printable words", "audio/mpeg"},
      {"wave then text", "RIFFsizeWAVE and printable words", "audio/wave"},
      {"aiff then text", "FORMsizeAIFF and printable words", "audio/aiff"},
  };
  for (const auto& row : rows) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(sniff_content_type(row.data), row.type) << row.name;
  }
}

TEST(SniffContentType, OnlyTheFirst512BytesCount) {
  std::string text(512, 'a');
  // The zero byte is at index 512, just past the inspected range, so the text verdict stands.
  EXPECT_EQ(sniff_content_type(text + std::string(1, '\0')), "text/plain; charset=utf-8");
  // One letter fewer moves the zero to index 511, the last inspected byte, and the input becomes
  // binary.
  EXPECT_EQ(sniff_content_type(std::string(511, 'a') + std::string(1, '\0')),
            "application/octet-stream");
}

}  // namespace
}  // namespace vell::config
