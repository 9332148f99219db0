// The XMP metadata packet of a finished PDF: the same properties as its
// information dictionary, in the schemas readers and archives look for
// (Dublin Core, Adobe PDF, XMP basic).
#pragma once

#include <string>
#include <string_view>

namespace vell::finish {

// Property values as the information dictionary holds them, in UTF-8; an
// empty value is left out. Dates in PDF form ("D:20260102030405+01'00'").
struct XmpProperties {
  std::string title;
  std::string author;
  std::string subject;
  std::string keywords;
  std::string creator;
  std::string producer;
  std::string creation_date;
  std::string modification_date;
};

// A complete packet, UTF-8 with the byte order mark its header asks for.
// Values are escaped for XML; characters XML cannot hold are dropped.
std::string xmp_packet(const XmpProperties& p);

// A PDF date as an XMP date ("2026-01-02T03:04:05+01:00"); empty when the
// text is not a PDF date.
std::string xmp_date(std::string_view pdf_date);

}  // namespace vell::finish
