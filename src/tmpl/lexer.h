// Lexer of the template language: splits a template text into text runs and
// the tokens of the actions between "{{" and "}}", applying the trim markers
// "{{- " and " -}}" and dropping comments "{{/* ... */}}". The token stream
// ends with Eof, or with one Error token (the message is kept beside).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell::tmpl {

enum class Tok : std::uint8_t {
  Error,
  Eof,
  Text,
  LeftDelim,
  RightDelim,
  Space,
  Identifier,  // a function name
  Field,       // ".Name"
  Variable,    // "$" or "$name"
  Dot,
  Nil,
  Bool,
  Number,
  String,     // "quoted", still quoted
  RawString,  // `raw`, still quoted
  CharConst,  // 'c', still quoted
  LeftParen,
  RightParen,
  Pipe,
  Declare,  // :=
  Assign,   // =
  Comma,
  Char,  // any other printable character
  // keywords
  Block,
  Break,
  Continue,
  Define,
  Else,
  End,
  If,
  Range,
  Template,
  With,
};

struct Token {
  Tok type;
  std::string_view val;  // a view into the source (the message for Error)
  int line;              // 1-based line of the token's start
};

struct Lexed {
  std::vector<Token> tokens;  // ends with Eof, or with Error
  std::string error;          // the message of the Error token
};

// Tokens of `src`; the views point into `src`, which must outlive them.
Lexed lex(std::string_view src);

}  // namespace vell::tmpl
