// Internal to src/finish: a page content filter that writes the browser's
// rectangle paths ("x y m  x2 y l  x2 y2 l  x y2 l  [x y l]  h") in the
// short form "x y w h re". The browser draws every bar of a barcode and many
// a box so; the short form is a fifth of the bytes and draws the same area.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <string>
#include <vector>

namespace vell::finish::detail {

// Only paths that are filled or only clip are shortened: a stroke of the
// long form has a zero-length closing segment, which may be drawn with a
// different join, so strokes keep their text. Anything the filter does not
// understand passes unchanged.
class RectangleFilter : public QPDFObjectHandle::TokenFilter {
 public:
  void handleToken(QPDFTokenizer::Token const& token) override;
  void handleEOF() override;

 private:
  // One operator with its operands: its text as written, and the operands'
  // values.
  struct Instruction {
    std::string text;
    std::vector<std::string> operands;
    std::string op;
  };

  void handle(Instruction&& in);
  // The rectangle candidate goes into the short text unchanged.
  void give_up_candidate();
  // Writes the path as it was and starts afresh.
  void flush_path();

  Instruction current_;
  bool in_path_ = false;
  std::string path_;                    // the current path as written
  std::string short_path_;              // the same with rectangles shortened
  std::vector<Instruction> candidate_;  // m and up to four l of one subpath
};

}  // namespace vell::finish::detail
