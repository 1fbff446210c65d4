// The second stage of the text lexer: lexemes to token trees. Delimiters
// are paired with an explicit stack (no recursion), doc comments become the
// attributes the compiler hands to procedural macros, and every tree is
// entered in the source's tables with its span.
#include <string>
#include <utility>
#include <vector>

#include "source.hpp"
#include "tokenizer.hpp"
#include "unicode.hpp"

namespace vandrel::testkit {

using model::Delimiter;
using model::Group;
using model::Ident;
using model::kNoHandle;
using model::Literal;
using model::Punct;
using model::Spacing;
using model::Span;
using model::Str;
using model::TokenStream;

namespace {

// Groups nest at most this deep; deeper text is refused, which keeps every
// recursive walk over the trees shallow.
constexpr std::size_t kMaxDepth = 256;

char closing_for(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

Delimiter delimiter_for(char open) {
  return open == '(' ? Delimiter::Parenthesis : open == '[' ? Delimiter::Bracket : Delimiter::Brace;
}

std::string position(Pos pos) {
  return std::to_string(pos.line) + ":" + std::to_string(pos.column);
}

LexError error_at(Pos pos, std::string message) {
  return LexError{std::move(message), pos.line, pos.column};
}

// The string literal a doc comment's content becomes: every character as
// `char::escape_debug` writes it. Carriage returns are dropped: the
// tokenizer admits them only before a line feed, where the compiler reads
// the pair as a line feed.
std::string doc_string(std::string_view content) {
  std::string bare;
  bare.reserve(content.size());
  for (char ch : content) {
    if (ch != '\r') bare.push_back(ch);
  }
  return unicode::quoted_string(bare, /*escape_single_quote=*/true);
}

}  // namespace

class TextSource::Builder {
 public:
  Builder(TextSource& source, std::uint32_t text_index)
      : source_(source), text_index_(text_index) {}

  std::variant<TokenStream, LexError> run(const std::vector<Lexeme>& lexemes) {
    std::vector<Frame> stack;
    stack.push_back(Frame{0, Pos{}, Span(), kNoHandle, TokenStream(source_.arena_)});
    for (std::size_t i = 0; i < lexemes.size(); ++i) {
      const Lexeme& lx = lexemes[i];
      TokenStream& out = stack.back().trees;
      switch (lx.kind) {
        case Lexeme::Kind::Ident: {
          const Span at = span(lx.start, lx.end);
          out.push(Ident::from_source(at, &source_.source_, tree(lx.text), str(lx.text)));
          break;
        }
        case Lexeme::Kind::Literal: {
          const Span at = span(lx.start, lx.end);
          out.push(Literal::from_source(at, &source_.source_, tree(lx.text), str(lx.text)));
          break;
        }
        case Lexeme::Kind::Punct: {
          // Joint only before punctuation with nothing in between: before a
          // lifetime, literal, ident, delimiter or doc comment it is alone.
          const bool joint = i + 1 < lexemes.size() && lexemes[i + 1].kind == Lexeme::Kind::Punct &&
                             !lexemes[i + 1].spaced;
          out.push(punct(lx.ch, joint ? Spacing::Joint : Spacing::Alone, span(lx.start, lx.end)));
          break;
        }
        case Lexeme::Kind::Lifetime: {
          // The quote and the name, each with its own part of the text.
          const Pos name{lx.start.byte + 1, lx.start.line, lx.start.column + 1};
          out.push(punct('\'', Spacing::Joint, span(lx.start, name)));
          const Span at = span(name, lx.end);
          out.push(Ident::from_source(at, &source_.source_, tree(lx.text), str(lx.text)));
          break;
        }
        case Lexeme::Kind::OuterDoc:
        case Lexeme::Kind::InnerDoc: doc_comment(lx, out); break;
        case Lexeme::Kind::Open: {
          if (stack.size() > kMaxDepth) {
            return error_at(lx.start,
                            "delimiters nested more than " + std::to_string(kMaxDepth) + " deep");
          }
          const Span at = span(lx.start, lx.end);
          const std::uint32_t handle = tree({});
          stack.push_back(Frame{lx.ch, lx.start, at, handle, TokenStream(source_.arena_)});
          break;
        }
        case Lexeme::Kind::Close: {
          if (stack.size() == 1) {
            return error_at(lx.start, std::string("unexpected closing delimiter `") + lx.ch + "`");
          }
          Frame& open = stack.back();
          if (closing_for(open.ch) != lx.ch) {
            return error_at(lx.start, std::string("mismatched closing delimiter `") + lx.ch +
                                          "`: expected `" + closing_for(open.ch) +
                                          "` to close the `" + open.ch + "` at " +
                                          position(open.start));
          }
          const Group group = close(open, lx.end);
          stack.pop_back();
          stack.back().trees.push(group);
          break;
        }
      }
    }
    if (stack.size() > 1) {
      const Frame& open = stack.back();
      return error_at(open.start, std::string("unclosed delimiter `") + open.ch + "`: expected `" +
                                      closing_for(open.ch) + "` before the end of the text");
    }
    return std::move(stack.back().trees);
  }

 private:
  struct Frame {
    char ch = 0;  // the opening delimiter; 0 for the top level
    Pos start;
    Span span;
    std::uint32_t handle = kNoHandle;
    TokenStream trees;
  };

  static Str str(std::string_view text) { return Str(text.data(), text.size()); }

  Span span(Pos start, Pos end) {
    source_.spans_.push_back(SpanInfo{text_index_, start.byte, end.byte, start.line, start.column,
                                      end.line, end.column});
    return Span::from_raw(static_cast<std::uint32_t>(source_.spans_.size()));
  }

  // A new handle, whose text is `text` (empty for a group or punct).
  std::uint32_t tree(std::string_view text) {
    source_.trees_.push_back(Tree{str(text), kNotAGroup});
    return static_cast<std::uint32_t>(source_.trees_.size() - 1);
  }

  // Keeps the contents of the group with `handle` for `contents`.
  void enter_group(std::uint32_t handle, TokenStream&& contents) {
    source_.trees_[handle].group = static_cast<std::uint32_t>(source_.groups_.size());
    source_.groups_.push_back(std::move(contents));
  }

  Punct punct(char ch, Spacing spacing, Span at) {
    return Punct::from_source(ch, spacing, at, &source_.source_, tree({}));
  }

  // The group of a frame whose closing delimiter ends at `end`; its span
  // grows to cover the whole group.
  Group close(Frame& frame, Pos end) {
    SpanInfo& info = source_.spans_[frame.span.raw() - 1];
    info.hi = end.byte;
    info.end_line = end.line;
    info.end_column = end.column;
    enter_group(frame.handle, std::move(frame.trees));
    return Group::from_source(delimiter_for(frame.ch), frame.span, &source_.source_, frame.handle);
  }

  // `#[doc = "..."]`, with `!` after the `#` for an inner comment, every
  // token at the comment's place.
  void doc_comment(const Lexeme& lx, TokenStream& out) {
    out.push(punct('#', Spacing::Alone, span(lx.start, lx.end)));
    if (lx.kind == Lexeme::Kind::InnerDoc) {
      out.push(punct('!', Spacing::Alone, span(lx.start, lx.end)));
    }
    const std::string_view text = source_.strings_.emplace_back(doc_string(lx.text));
    constexpr std::string_view kDoc = "doc";
    TokenStream inside(source_.arena_);
    inside.reserve(3);
    const Span doc_span = span(lx.start, lx.end);
    inside.push(Ident::from_source(doc_span, &source_.source_, tree(kDoc), str(kDoc)));
    inside.push(punct('=', Spacing::Alone, span(lx.start, lx.end)));
    const Span text_span = span(lx.start, lx.end);
    inside.push(Literal::from_source(text_span, &source_.source_, tree(text), str(text)));
    const Span group_span = span(lx.start, lx.end);
    const std::uint32_t handle = tree({});
    enter_group(handle, std::move(inside));
    out.push(Group::from_source(Delimiter::Bracket, group_span, &source_.source_, handle));
  }

  TextSource& source_;
  std::uint32_t text_index_;
};

std::variant<TokenStream, LexError> TextSource::lex(std::string_view text) {
  const std::size_t spans = spans_.size();
  const std::size_t trees = trees_.size();
  const std::size_t strings = strings_.size();
  const std::size_t groups = groups_.size();
  const std::string_view stored = strings_.emplace_back(text);

  std::variant<TokenStream, LexError> result = LexError{};
  auto lexemes = tokenize(stored);
  if (auto* err = std::get_if<LexError>(&lexemes)) {
    result = std::move(*err);
  } else {
    result = Builder(*this, texts_lexed_).run(std::get<std::vector<Lexeme>>(lexemes));
  }

  if (std::holds_alternative<LexError>(result)) {
    // A text that does not lex leaves nothing behind in the tables (what it
    // took of the arena is released with the source).
    spans_.resize(spans);
    trees_.resize(trees);
    strings_.resize(strings);
    groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(groups), groups_.end());
  } else {
    ++texts_lexed_;
  }
  return result;
}

}  // namespace vandrel::testkit
