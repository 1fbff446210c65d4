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

#include "arena.hpp"
#include "token.hpp"

// vandrel::testkit: the tools of the tests, fuzz targets and benchmarks,
// never shipped: this text source (its lexer and printer), the stand-in
// compiler and the comparisons of trees.
namespace vandrel::testkit {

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

// Owns the trees it lexes: they live in its arena, and their spans and
// texts live as long as it does. The trees it hands out are input trees of
// `token_source()`, with handles; a group's contents are lexed with it and
// handed out as a copy each time they are asked for.
//
// A source is used by one thread at a time: asking for a group's contents
// allocates in an arena.
class TextSource {
 public:
  TextSource();
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // Lexes one text. One source may lex several (the arguments and the item);
  // a text that fails leaves no trace in the source's tables. As Rust 2021
  // lexes: a punct is joint only when the next token is punctuation right
  // after it (so `<'a` and `-1` have an alone first punct), a lifetime is a
  // joint `'` and an ident (each spanning its own part), a doc comment
  // becomes `#`/`!` and `[doc = "..."]` all spanning the comment, and
  // escapes are checked. Identifiers are kept as written (not
  // NFC-normalized). Groups may nest 256 deep.
  std::variant<model::TokenStream, LexError> lex(std::string_view text);

  // Where a span of this source points; empty for the call site or a span
  // this source did not make.
  std::optional<SpanInfo> info(model::Span span) const;
  // "line:column" of the span's start, or "call_site".
  std::string describe(model::Span span) const;

  // What the lexed trees name as their source.
  const model::TokenSource& token_source() const { return source_; }
  // Where the lexed trees live; an expansion on them makes its trees here.
  model::Arena& arena() { return arena_; }

  // What `token_source()` answers: the written form of an ident or
  // literal, and a copy of a group's contents (in the arena the token
  // source names); empty for a handle of another kind or none given out.
  model::Str text(std::uint32_t handle) const;
  model::TokenStream contents(std::uint32_t handle) const;

  // While one lives, the copies that `contents` hands out are made in
  // `arena` rather than in the source's own, so that a loop of expansions
  // (the benchmark) releases their memory call by call.
  class ArenaScope {
   public:
    ArenaScope(TextSource& source, model::Arena& arena)
        : source_(source), previous_(source.source_.arena) {
      source.source_.arena = &arena;
    }
    ~ArenaScope() { source_.source_.arena = previous_; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

   private:
    TextSource& source_;
    model::Arena* previous_;
  };

 private:
  class Builder;  // makes the trees of one lexed text (lexer.cpp)

  static constexpr std::uint32_t kNotAGroup = UINT32_MAX;

  // One input tree: the written form of an ident or literal, or which group.
  struct Tree {
    model::Str text;
    std::uint32_t group = kNotAGroup;  // index in groups_
  };

  static model::Str text_of(const void* ctx, std::uint32_t handle);
  static model::TokenStream contents_of(const void* ctx, std::uint32_t handle);

  model::Arena arena_;
  model::TokenSource source_;
  std::deque<std::string> strings_;         // lexed texts and made doc strings
  std::vector<SpanInfo> spans_;             // span n is spans_[n - 1]
  std::vector<Tree> trees_;                 // indexed by handle
  std::vector<model::TokenStream> groups_;  // the contents of each group, in arena_
  std::uint32_t texts_lexed_ = 0;
};

// Source text for a stream: trees separated by one space, except that
// nothing separates a joint punct from what follows it. Groups print with
// their delimiters (none-delimited groups print their contents only), and a
// string literal made by the logic prints as the compiler writes it.
// The printed text lexes back to the same trees.
std::string print(const model::TokenStream& stream);
std::string print(const model::TokenTree& tree);

}  // namespace vandrel::testkit
