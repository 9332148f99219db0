/*
 * Builds the XMP metadata packet as one string, property by property. Values pass through
 * append_xml_text, which makes them valid UTF-8 and escapes them; element names are written as
 * given and so must be plain literals. PDF dates are first rewritten by xmp_date. Empty values
 * leave no element behind, which is also how a date that cannot be read drops out, since xmp_date
 * then returns an empty string.
 */
#include "finish/xmp.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/json.h"

namespace vell::finish {

namespace {

// Appends `text` escaped for XML element content. Invalid UTF-8 becomes
// U+FFFD first; then the code points XML 1.0 does not allow (most control
// characters, U+FFFE, U+FFFF) are dropped.
void append_xml_text(std::string& out, std::string_view text) {
  std::string valid;
  json::append_valid_utf8(valid, text);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      default:
        break;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
    if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
      // With the loop's own step this skips all three bytes; the mask 0xFE lets BE and BF match
      // alike.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
}

void simple(std::string& out, std::string_view element, std::string_view value) {
  if (value.empty()) return;
  out += "   <";
  out += element;
  out += '>';
  append_xml_text(out, value);
  out += "</";
  out += element;
  out += ">\n";
}

// A language alternative (dc:title, dc:description) or an ordered list
// (dc:creator) holding one value.
void container(std::string& out, std::string_view element, std::string_view kind,
               std::string_view value) {
  if (value.empty()) return;
  out += "   <";
  out += element;
  out += "><rdf:";
  out += kind;
  // Only a language alternative needs the xml:lang mark; the "Seq" list gets a plain entry.
  out += kind == "Alt" ? "><rdf:li xml:lang=\"x-default\">" : "><rdf:li>";
  append_xml_text(out, value);
  out += "</rdf:li></rdf:";
  out += kind;
  out += "></";
  out += element;
  out += ">\n";
}

bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // An empty string fails although the loop finds nothing wrong in it.
  return !s.empty();
}

}  // namespace

// Reads the date from left to right, shortening d as it goes, so what remains after the fields is
// the zone. Text without four leading digits gives an empty string.
std::string xmp_date(std::string_view d) {
  if (d.starts_with("D:")) d.remove_prefix(2);
  // YYYY, then MM, DD, HH, mm and SS as far as they are given.
  if (d.size() < 4 || !digits(d.substr(0, 4))) return {};
  std::vector<std::string_view> fields{d.substr(0, 4)};
  d.remove_prefix(4);
  // Stops at the first pair that is not two digits, which is where a sign or Z ends the fields.
  while (fields.size() < 6 && d.size() >= 2 && digits(d.substr(0, 2))) {
    fields.push_back(d.substr(0, 2));
    d.remove_prefix(2);
  }
  std::string out(fields[0]);
  // Joins at most year, month and day. With four fields, an hour but no minutes, only this date is
  // returned and any zone is dropped.
  for (std::size_t i = 1; i < std::min<std::size_t>(fields.size(), 3); ++i) {
    out += '-';
    out += fields[i];
  }
  // A time needs its hours and minutes.
  if (fields.size() < 5) return out;
  out += 'T';
  out += fields[3];
  out += ':';
  out += fields[4];
  if (fields.size() == 6) {
    out += ':';
    out += fields[5];
  }
  if (d.starts_with('Z')) return out + 'Z';
  // The apostrophe is optional and missing minutes count as 00: +05'30' and +0530 both give
  // +05:30, and +05 gives +05:00.
  if ((d.starts_with('+') || d.starts_with('-')) && d.size() >= 3 && digits(d.substr(1, 2))) {
    out += d.substr(0, 3);
    d.remove_prefix(3);
    if (d.starts_with('\'')) d.remove_prefix(1);
    out += ':';
    out += d.size() >= 2 && digits(d.substr(0, 2)) ? d.substr(0, 2) : "00";
  }
  return out;
}

std::string xmp_packet(const XmpProperties& p) {
  std::string out =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "   <dc:format>application/pdf</dc:format>\n";
  // The author goes to dc:creator, while p.creator goes to xmp:CreatorTool.
  container(out, "dc:title", "Alt", p.title);
  container(out, "dc:creator", "Seq", p.author);
  container(out, "dc:description", "Alt", p.subject);
  simple(out, "pdf:Keywords", p.keywords);
  simple(out, "pdf:Producer", p.producer);
  simple(out, "xmp:CreatorTool", p.creator);
  simple(out, "xmp:CreateDate", xmp_date(p.creation_date));
  simple(out, "xmp:ModifyDate", xmp_date(p.modification_date));
  out +=
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  return out;
}

}  // namespace vell::finish
