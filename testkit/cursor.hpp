// A cursor over well-formed UTF-8 text that reads code points and keeps the
// line and column of where it stands.
#pragma once

#include <cstdint>
#include <string_view>

#include "unicode.hpp"

namespace vandrel::testkit {

// A place in a text: byte offset, 1-based line and 1-based column counted in
// characters.
struct Pos {
  std::uint32_t byte = 0;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

class Cursor {
 public:
  // `text` must be well-formed UTF-8 (the lexer checks it first).
  Cursor(std::string_view text, Pos pos) : text_(text), pos_(pos) {}

  Pos pos() const { return pos_; }
  std::string_view text() const { return text_; }
  bool at_end() const { return pos_.byte >= text_.size(); }

  // The code point `ahead` characters on, or unicode::kEnd past the end.
  std::uint32_t peek(unsigned ahead) const {
    std::size_t i = pos_.byte;
    for (; ahead > 0 && i < text_.size(); --ahead) i += length_at(i);
    return i < text_.size() ? decode_at(i) : unicode::kEnd;
  }
  std::uint32_t first() const { return peek(0); }
  std::uint32_t second() const { return peek(1); }
  std::uint32_t third() const { return peek(2); }

  // Steps over one character; does nothing at the end.
  void bump() {
    if (at_end()) return;
    if (text_[pos_.byte] == '\n') {
      ++pos_.line;
      pos_.column = 1;
    } else {
      ++pos_.column;
    }
    pos_.byte += static_cast<std::uint32_t>(length_at(pos_.byte));
  }

  template <typename Pred>
  void eat_while(Pred pred) {
    while (!at_end() && pred(first())) bump();
  }

  // The text from byte `from` to where the cursor stands.
  std::string_view since(std::uint32_t from) const { return text_.substr(from, pos_.byte - from); }

 private:
  // The text is well-formed, so every sequence decodes; a stray byte
  // would still be stepped over.
  std::size_t length_at(std::size_t i) const {
    std::uint32_t cp = 0;
    const std::size_t len = unicode::decode_utf8(text_, i, cp);
    return len != 0 ? len : 1;
  }
  std::uint32_t decode_at(std::size_t i) const {
    std::uint32_t cp = 0;
    return unicode::decode_utf8(text_, i, cp) != 0 ? cp : unicode::kEnd;
  }

  std::string_view text_;
  Pos pos_;
};

}  // namespace vandrel::testkit
