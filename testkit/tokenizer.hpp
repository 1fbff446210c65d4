// The first stage of the text lexer: Rust source text to a flat list of
// lexemes (delimiters unpaired, doc comments still comments), skipping white
// space and ordinary comments.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "cursor.hpp"
#include "source.hpp"

namespace vandrel::testkit {

struct Lexeme {
  enum class Kind : std::uint8_t {
    Ident,     // text: as written, `r#` included
    Lifetime,  // text: the name after the `'`, `r#` included
    Literal,   // text: as written, prefix and suffix included
    Punct,     // ch: the character
    Open,      // ch: `(`, `[` or `{`
    Close,     // ch: `)`, `]` or `}`
    OuterDoc,  // text: the comment's content, between its markers
    InnerDoc,
  };

  Kind kind = Kind::Punct;
  char ch = 0;
  bool spaced = false;  // white space or a comment right before it
  Pos start;
  Pos end;
  std::string_view text;
};

// The lexemes of `text` (a UTF-8 byte order mark at its start is skipped),
// or the first fault in it.
std::variant<std::vector<Lexeme>, LexError> tokenize(std::string_view text);

}  // namespace vandrel::testkit
