// A token source that reads Rust source text, for tests and tools: a lexer
// that produces the token trees rustc would hand a procedural macro, with
// spans that know their byte range, line and column, and a printer from a
// token stream back to source text.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "token.hpp"

namespace pm::text {

// A place in a lexed text: bytes [lo, hi) of it, and the 1-based line and
// column (in characters) where the token starts and ends (the end is the
// position just past its last character).
struct SpanInfo {
  std::uint32_t text = 0;  // which of the source's lexed texts
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
};

// Why a text did not lex, and where (1-based line and column).
struct LexError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // "line:column: message"
  std::string to_string() const;
};

// Owns the trees it lexes: their spans and texts live as long as it does.
// The trees it hands out are input trees of this source, with handles; a
// group's contents are lexed eagerly.
class TextSource final : public TokenSource {
 public:
  TextSource() = default;
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // Lexes one text. One source may lex several (the arguments and the item);
  // a text that fails leaves no trace in the source. As Rust 2021 lexes:
  // a punct is joint only when the next token is punctuation right after it
  // (so `<'a` and `-1` have an alone first punct), a lifetime is a joint `'`
  // and an ident (each spanning its own part), a doc comment becomes
  // `#`/`!` and `[doc = "..."]` all spanning the comment, and escapes are
  // checked. Identifiers are kept as written (not NFC-normalized). Groups
  // may nest 256 deep.
  std::variant<TokenStream, LexError> lex(std::string_view text);

  // Where a span of this source points; empty for the call site or a span
  // this source did not make.
  std::optional<SpanInfo> info(Span span) const;
  // "line:column" of the span's start, or "call_site".
  std::string describe(Span span) const;

  std::string_view text(std::uint32_t handle) const override;
  TokenStream contents(std::uint32_t handle) const override;

 private:
  class Builder;  // makes the trees of one lexed text (text_lexer.cpp)

  static constexpr std::uint32_t kNotAGroup = UINT32_MAX;

  // One input tree: the written form of an ident or literal, or which group.
  struct Tree {
    std::string_view text;
    std::uint32_t group = kNotAGroup;  // index in groups_
  };

  std::deque<std::string> strings_;  // lexed texts and made doc strings
  std::vector<SpanInfo> spans_;      // span n is spans_[n - 1]
  std::vector<Tree> trees_;          // indexed by handle
  std::vector<Group> groups_;
  std::uint32_t texts_lexed_ = 0;
};

// Source text for a stream: trees separated by one space, except that
// nothing separates a joint punct from what follows it. Groups print with
// their delimiters (none-delimited groups print their contents only).
// The printed text lexes back to the same trees.
std::string print(const TokenStream& stream);
std::string print(const TokenTree& tree);

}  // namespace pm::text
