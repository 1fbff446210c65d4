// The second stage of the text lexer: lexemes to token trees. Delimiters
// are paired with an explicit stack (no recursion), doc comments become the
// attributes the compiler hands to procedural macros, and every tree is
// entered in the source's tables with its span.
#include <string>
#include <utility>
#include <vector>

#include "text_source.hpp"
#include "text_tokenizer.hpp"

namespace pm::text {

namespace {

// Groups nest at most this deep; deeper text is refused, which keeps every
// recursive walk over the trees (and their destruction) shallow.
constexpr std::size_t kMaxDepth = 256;

char closing_for(char open) {
  return open == '(' ? ')' : open == '[' ? ']' : '}';
}

Delimiter delimiter_for(char open) {
  return open == '(' ? Delimiter::Parenthesis
         : open == '[' ? Delimiter::Bracket
                       : Delimiter::Brace;
}

std::string position(Pos pos) {
  return std::to_string(pos.line) + ":" + std::to_string(pos.column);
}

LexError error_at(Pos pos, std::string message) {
  return LexError{std::move(message), pos.line, pos.column};
}

// The string literal a doc comment's content becomes: every character as
// `char::escape_debug` writes it. The string escaping of `Literal::string`
// is the same but for the single quote, which it leaves alone. Carriage
// returns are dropped: the tokenizer admits them only before a line feed,
// where the compiler reads the pair as a line feed.
std::string doc_string(std::string_view content) {
  std::string bare;
  bare.reserve(content.size());
  for (char ch : content) {
    if (ch != '\r') bare.push_back(ch);
  }
  const Literal lit = Literal::string(bare);
  std::string out;
  out.reserve(lit.text().size());
  for (char ch : lit.text()) {
    if (ch == '\'') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

}  // namespace

class TextSource::Builder {
 public:
  Builder(TextSource& source, std::uint32_t text_index)
      : source_(source), text_index_(text_index) {}

  std::variant<TokenStream, LexError> run(const std::vector<Lexeme>& lexemes) {
    std::vector<Frame> stack(1);
    for (std::size_t i = 0; i < lexemes.size(); ++i) {
      const Lexeme& lx = lexemes[i];
      std::vector<TokenTree>& out = stack.back().trees;
      switch (lx.kind) {
        case Lexeme::Kind::Ident:
          out.emplace_back(Ident::from_source(span(lx.start, lx.end), tree(lx.text), lx.text));
          break;
        case Lexeme::Kind::Literal:
          out.emplace_back(Literal::from_source(span(lx.start, lx.end), tree(lx.text), lx.text));
          break;
        case Lexeme::Kind::Punct: {
          // Joint only before punctuation with nothing in between: before a
          // lifetime, literal, ident, delimiter or doc comment it is alone.
          const bool joint = i + 1 < lexemes.size() &&
                             lexemes[i + 1].kind == Lexeme::Kind::Punct &&
                             !lexemes[i + 1].spaced;
          out.emplace_back(punct(lx.ch, joint ? Spacing::Joint : Spacing::Alone,
                                 span(lx.start, lx.end)));
          break;
        }
        case Lexeme::Kind::Lifetime: {
          // The quote and the name, each with its own part of the text.
          const Pos name{lx.start.byte + 1, lx.start.line, lx.start.column + 1};
          out.emplace_back(punct('\'', Spacing::Joint, span(lx.start, name)));
          out.emplace_back(Ident::from_source(span(name, lx.end), tree(lx.text), lx.text));
          break;
        }
        case Lexeme::Kind::OuterDoc:
        case Lexeme::Kind::InnerDoc:
          doc_comment(lx, out);
          break;
        case Lexeme::Kind::Open:
          if (stack.size() > kMaxDepth) {
            return error_at(lx.start, "delimiters nested more than " +
                                          std::to_string(kMaxDepth) + " deep");
          }
          stack.push_back(Frame{lx.ch, lx.start, span(lx.start, lx.end), tree({}), {}});
          break;
        case Lexeme::Kind::Close: {
          if (stack.size() == 1) {
            return error_at(lx.start, std::string("unexpected closing delimiter `") +
                                          lx.ch + "`");
          }
          Frame& open = stack.back();
          if (closing_for(open.ch) != lx.ch) {
            return error_at(lx.start, std::string("mismatched closing delimiter `") +
                                          lx.ch + "`: expected `" +
                                          closing_for(open.ch) + "` to close the `" +
                                          open.ch + "` at " + position(open.start));
          }
          Group group = close(open, lx.end);
          stack.pop_back();
          stack.back().trees.emplace_back(std::move(group));
          break;
        }
      }
    }
    if (stack.size() > 1) {
      const Frame& open = stack.back();
      return error_at(open.start, std::string("unclosed delimiter `") + open.ch +
                                      "`: expected `" + closing_for(open.ch) +
                                      "` before the end of the text");
    }
    return TokenStream(std::move(stack.back().trees));
  }

 private:
  struct Frame {
    char ch = 0;  // the opening delimiter; 0 for the top level
    Pos start;
    Span span;
    Origin origin;
    std::vector<TokenTree> trees;
  };

  Span span(Pos start, Pos end) {
    source_.spans_.push_back(SpanInfo{text_index_, start.byte, end.byte, start.line,
                                      start.column, end.line, end.column});
    return Span::from_raw(static_cast<std::uint32_t>(source_.spans_.size()));
  }

  Origin tree(std::string_view text) {
    source_.trees_.push_back(Tree{text, kNotAGroup});
    return Origin{&source_, static_cast<std::uint32_t>(source_.trees_.size() - 1)};
  }

  // Keeps a copy of the group (sharing its contents) for `contents`.
  void enter_group(const Group& group) {
    source_.trees_[group.origin().handle].group =
        static_cast<std::uint32_t>(source_.groups_.size());
    source_.groups_.push_back(group);
  }

  Punct punct(char ch, Spacing spacing, Span at) {
    return Punct::from_source(ch, spacing, at, tree({}));
  }

  // The group of a frame whose closing delimiter ends at `end`; its span
  // grows to cover the whole group.
  Group close(Frame& frame, Pos end) {
    SpanInfo& info = source_.spans_[frame.span.raw() - 1];
    info.hi = end.byte;
    info.end_line = end.line;
    info.end_column = end.column;
    Group group = Group::from_source(delimiter_for(frame.ch), frame.span, frame.origin,
                                     TokenStream(std::move(frame.trees)));
    enter_group(group);
    return group;
  }

  // `#[doc = "..."]`, with `!` after the `#` for an inner comment, every
  // token at the comment's place.
  void doc_comment(const Lexeme& lx, std::vector<TokenTree>& out) {
    out.emplace_back(punct('#', Spacing::Alone, span(lx.start, lx.end)));
    if (lx.kind == Lexeme::Kind::InnerDoc) {
      out.emplace_back(punct('!', Spacing::Alone, span(lx.start, lx.end)));
    }
    const std::string_view text = source_.strings_.emplace_back(doc_string(lx.text));
    constexpr std::string_view kDoc = "doc";
    TokenStream inside;
    inside.reserve(3);
    inside.push(Ident::from_source(span(lx.start, lx.end), tree(kDoc), kDoc));
    inside.push(punct('=', Spacing::Alone, span(lx.start, lx.end)));
    inside.push(Literal::from_source(span(lx.start, lx.end), tree(text), text));
    const Span group_span = span(lx.start, lx.end);
    const Origin origin = tree({});
    Group group = Group::from_source(Delimiter::Bracket, group_span, origin,
                                     std::move(inside));
    enter_group(group);
    out.emplace_back(std::move(group));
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
    // A text that does not lex leaves nothing behind.
    spans_.resize(spans);
    trees_.resize(trees);
    strings_.resize(strings);
    groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(groups), groups_.end());
  } else {
    ++texts_lexed_;
  }
  return result;
}

}  // namespace pm::text
