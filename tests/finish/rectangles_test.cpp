// The rectangle shortening of compressed PDFs, on page contents written here
// and read back with qpdf.
#include <gtest/gtest.h>

#include <memory>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <regex>

#include "finish/finish.h"

namespace vell::finish {
namespace {

// A one-page PDF whose page draws `content`.
std::string pdf_drawing(const std::string& content) {
  QPDF doc;
  doc.emptyPDF();
  auto page = doc.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] /Resources << >> >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, content));
  // False appends the page instead of putting it first; in this empty document it becomes the only
  // page.
  QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(page), false);
  QPDFWriter writer(doc);
  writer.setOutputMemory();
  writer.write();
  // getBuffer hands the buffer over to the caller, so the unique_ptr frees it on return and the
  // bytes have to be copied into the string before that.
  std::unique_ptr<Buffer> out(writer.getBuffer());
  return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
}

// The page's content as written, white space runs made one space.
std::string content_of(const std::string& pdf) {
  QPDF doc;
  // qpdf reads from this memory without copying it, so pdf has to outlive doc.
  doc.processMemoryFile("finished", pdf.data(), pdf.size());
  Pl_Buffer buffer("content");
  QPDFPageDocumentHelper(doc).getAllPages().at(0).pipeContents(&buffer);
  std::unique_ptr<Buffer> data(buffer.getBuffer());
  std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
  // Each run is a single space by now, so at most one is left to remove at either end.
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(Rectangles, FilledAndClippingRectanglesAreShortenedAndNothingElse) {
  struct Row {
    const char* name;
    std::string content;
    std::string compressed;  // empty: unchanged
  };
  // The re operator runs along the width first, so a path that leaves its start vertically is not
  // the same path and stays. Width and height are the opposite corner minus the start: 81 - 33.75
  // = 47.25 and 735.42 - 722.67 = 12.75. Going left and down makes them negative, 0 - 10 and 0 -
  // 5. In the mixed row, the m, l and h inside the text string are data and must not be taken for
  // path operators.
  const Row rows[] = {
      {"a filled bar", "0 0 m 10 0 l 10 5 l 0 5 l 0 0 l h f", "0 0 10 5 re f"},
      {"bars filled even-odd",
       "0 0 m 1 0 l 1 34 l 0 34 l 0 0 l h 3 0 m 5 0 l 5 34 l 3 34 l 3 0 l h f*",
       "0 0 1 34 re 3 0 2 34 re f*"},
      {"decimals stay exact",
       "33.75 722.67 m 81 722.67 l 81 735.42 l 33.75 735.42 l 33.75 722.67 l h f",
       "33.75 722.67 47.25 12.75 re f"},
      {"downwards and leftwards", "10 5 m 0 5 l 0 0 l 10 0 l 10 5 l h f", "10 5 -10 -5 re f"},
      {"a clip", "0 0 m 10 0 l 10 5 l 0 5 l 0 0 l h W n", "0 0 10 5 re W n"},
      {"a stroke keeps its closing segment", "0 0 m 10 0 l 10 5 l 0 5 l 0 0 l h S", ""},
      {"filled and stroked", "0 0 m 10 0 l 10 5 l 0 5 l 0 0 l h B", ""},
      {"the other way round", "0 0 m 0 5 l 10 5 l 10 0 l 0 0 l h f", ""},
      {"not back at the start", "0 0 m 10 0 l 10 5 l 0 5 l 0 1 l h f", ""},
      {"closed by h alone", "0 0 m 10 0 l 10 5 l 0 5 l h f", "0 0 10 5 re f"},
      {"three points", "0 0 m 10 0 l 10 5 l h f", ""},
      {"a curve among the lines", "0 0 m 10 0 l 10 5 l 5 8 0 5 0 5 c 0 0 l h f", ""},
      {"mixed with a rectangle and a bar",
       "1 1 2 2 re 0 0 m 10 0 l 10 5 l 0 5 l 0 0 l h f 1 0 0 rg BT /F1 9 Tf (m l h) Tj ET",
       "1 1 2 2 re 0 0 10 5 re f 1 0 0 rg BT /F1 9 Tf (m l h) Tj ET"},
      {"a path left open at the end", "q 0 0 m 10 0 l 10 5 l 0 5 l 0 0 l h", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Options compress;
    compress.compress = true;
    auto out = finish_pdf(pdf_drawing(row.content), compress, {Context::background(), 1 << 20});
    ASSERT_TRUE(out) << out.error().what();
    // The page is read back with single spaces, so a row's content has to be written that way too,
    // or an unchanged page would fail to match.
    EXPECT_EQ(content_of(*out), row.compressed.empty() ? row.content : row.compressed);
    auto plain = finish_pdf(pdf_drawing(row.content), {}, {Context::background(), 1 << 20});
    ASSERT_TRUE(plain);
    EXPECT_EQ(content_of(*plain), row.content) << "only compression shortens";
  }
}

}  // namespace
}  // namespace vell::finish
