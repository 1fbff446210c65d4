/*
 * Turns Rust source into lexemes in two passes: the whole text is first checked as UTF-8, then one
 * cursor walks it and the next one to three characters pick a scanner. A scanner consumes its
 * characters through the shared cursor and then pushes a lexeme, notes skipped space, or returns
 * an error, which ends the run and drops the lexemes found so far. Lexeme texts are views, so the
 * source must outlive them.
 */
#include "tokenizer.hpp"

#include <optional>
#include <string>

#include "literal.hpp"
#include "unicode.hpp"

namespace vandrel::testkit {

namespace {

using literal::Quote;
using unicode::kEnd;

// Byte offsets are 32-bit; a text this long is refused rather than wrapped.
constexpr std::size_t kMaxTextBytes = std::size_t{1} << 30;

LexError error_at(Pos pos, std::string message) {
  return LexError{std::move(message), pos.line, pos.column};
}

bool is_digit(std::uint32_t cp) { return cp >= '0' && cp <= '9'; }

// The ASCII test must come before the narrowing cast: U+013D cut to its low byte would be 0x3D and
// pass for `=`.
bool is_punct_char(std::uint32_t cp) {
  constexpr std::string_view kPuncts = "=<>!~+-*/%^&|@.,;:#$?";
  return cp < 0x80 && kPuncts.find(static_cast<char>(cp)) != std::string_view::npos;
}

// Names that even the raw form may not take.
bool can_be_raw(std::string_view name) {
  return name != "_" && name != "self" && name != "Self" && name != "super" && name != "crate";
}

// The place of the first byte that is not well-formed UTF-8, if any.
std::optional<Pos> find_bad_utf8(std::string_view text, Pos pos) {
  // Columns count code points, not bytes: a bad byte right after a leading two-byte letter is at
  // byte 2, column 2.
  while (pos.byte < text.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = unicode::decode_utf8(text, pos.byte, cp);
    if (len == 0) return pos;
    pos.byte += static_cast<std::uint32_t>(len);
    if (cp == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return std::nullopt;
}

// Good for one run, since the list is moved out at the end.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, Pos start) : c_(text, start) {}

  std::variant<std::vector<Lexeme>, LexError> run() {
    // Ends because next() consumes at least one character whenever it returns no error; a new
    // branch there must do the same.
    while (!c_.at_end()) {
      if (auto err = next()) return *std::move(err);
    }
    return std::move(out_);
  }

 private:
  std::optional<LexError> next() {
    const Pos start = c_.pos();
    const std::uint32_t ch = c_.first();
    if (unicode::is_whitespace(ch)) {
      c_.bump();
      spaced_ = true;
      return std::nullopt;
    }
    // Comments are tested before punctuation, as `/` is a punctuation character too.
    if (ch == '/' && c_.second() == '/') return line_comment(start);
    if (ch == '/' && c_.second() == '*') return block_comment(start);
    // These letters also start identifiers, so the prefixed forms get the first try. The outer
    // optional says whether one was found, the inner one carries its error.
    if (ch == 'r' || ch == 'b' || ch == 'c') {
      if (auto handled = prefixed(start, ch)) return *handled;
    }
    if (unicode::is_id_start(ch)) return ident(start);
    if (is_digit(ch)) {
      // The digit is already consumed when the scanner starts, so its value is passed along.
      c_.bump();
      return literal(start, literal::scan_number(c_, ch, start));
    }
    if (ch == '\'') return quote(start);
    if (ch == '"') {
      c_.bump();
      return literal(start, literal::scan_string(c_, Quote::Str, start));
    }
    if (is_punct_char(ch)) {
      c_.bump();
      push(Lexeme::Kind::Punct, start, static_cast<char>(ch));
      return std::nullopt;
    }
    if (ch == '(' || ch == '[' || ch == '{') {
      c_.bump();
      push(Lexeme::Kind::Open, start, static_cast<char>(ch));
      return std::nullopt;
    }
    if (ch == ')' || ch == ']' || ch == '}') {
      c_.bump();
      push(Lexeme::Kind::Close, start, static_cast<char>(ch));
      return std::nullopt;
    }
    return error_at(start, "unknown start of token: " + unicode::for_message(ch));
  }

  // Literals with a prefix letter and raw identifiers; an empty result when
  // the letter starts a plain identifier.
  std::optional<std::optional<LexError>> prefixed(Pos start, std::uint32_t ch) {
    // Decides by lookahead alone, so that an empty result leaves the cursor on the letter for
    // ident(). `c'a'` matches nothing here and ends there as the unknown prefix `c`.
    const std::uint32_t second = c_.second();
    const std::uint32_t third = c_.third();
    if (ch == 'r') {
      // `r#fn` is an identifier, while `r#"a"#` has a quote as its third character and falls
      // through to the raw string.
      if (second == '#' && unicode::is_id_start(third)) return raw_ident(start);
      if (second == '#' || second == '"') {
        c_.bump();
        return literal(start, literal::scan_raw_string(c_, Quote::Str, start));
      }
      return std::nullopt;
    }
    const bool is_byte = ch == 'b';
    const Quote string_kind = is_byte ? Quote::ByteStr : Quote::CStr;
    if (is_byte && second == '\'') {
      c_.bump();
      c_.bump();
      return literal(start, literal::scan_char(c_, Quote::Byte, start));
    }
    if (second == '"') {
      c_.bump();
      c_.bump();
      return literal(start, literal::scan_string(c_, string_kind, start));
    }
    if (second == 'r' && (third == '"' || third == '#')) {
      // Only the two letters are eaten; the raw scanner needs to see the hashes and the quote
      // itself.
      c_.bump();
      c_.bump();
      return literal(start, literal::scan_raw_string(c_, string_kind, start));
    }
    return std::nullopt;
  }

  // The scan runs while the arguments are evaluated, so the cursor already stands behind the
  // literal's body and `12u8` takes in its suffix here. Inside this class `literal::` still names
  // the namespace, because a name before `::` is not looked up among functions.
  std::optional<LexError> literal(Pos start, std::optional<LexError> err) {
    if (err) return err;
    literal::eat_suffix(c_);
    push(Lexeme::Kind::Literal, start, 0, c_.since(start.byte));
    return std::nullopt;
  }

  std::optional<LexError> ident(Pos start) {
    c_.bump();
    c_.eat_while(unicode::is_id_continue);
    const std::string_view text = c_.since(start.byte);
    // The character must touch the name to count: `foo"x"` is an error, `foo "x"` is two lexemes.
    const std::uint32_t next = c_.first();
    // Rust 2021 reserves every other prefix of a literal or of `#`.
    if (next == '#' || next == '"' || next == '\'') {
      return error_at(start, "prefix `" + std::string(text) + "` is unknown");
    }
    push(Lexeme::Kind::Ident, start, 0, text);
    return std::nullopt;
  }

  std::optional<LexError> raw_ident(Pos start) {
    // Eats `r`, `#` and the first letter, which the caller has already checked.
    c_.bump();
    c_.bump();
    c_.bump();
    c_.eat_while(unicode::is_id_continue);
    // Skips the two bytes of `r#` for the check only; the pushed text keeps them.
    const std::string_view name = c_.since(start.byte + 2);
    if (!can_be_raw(name)) {
      return error_at(start, "`" + std::string(name) + "` cannot be a raw identifier");
    }
    push(Lexeme::Kind::Ident, start, 0, c_.since(start.byte));
    return std::nullopt;
  }

  // A lifetime, or a character literal: `'a` against `'a'`.
  std::optional<LexError> quote(Pos start) {
    c_.bump();
    // After the opening quote, `'a'` has a quote in second place and is a character, `'ab` has
    // none and is a lifetime. Digits are let in so that `'1` gets its own message further down.
    const bool can_be_lifetime =
        c_.second() != '\'' && (unicode::is_id_start(c_.first()) || is_digit(c_.first()));
    if (!can_be_lifetime) {
      return literal(start, literal::scan_char(c_, Quote::Char, start));
    }
    const std::uint32_t name_start = start.byte + 1;
    if (c_.first() == 'r' && c_.second() == '#' && unicode::is_id_start(c_.third())) {
      c_.bump();
      c_.bump();
      c_.bump();
      c_.eat_while(unicode::is_id_continue);
      if (c_.first() == '\'') {
        return error_at(start, "character literal may only contain one codepoint");
      }
      const std::string_view name = c_.since(name_start + 2);
      if (!can_be_raw(name)) {
        return error_at(start, "`" + std::string(name) + "` cannot be a raw lifetime");
      }
      push(Lexeme::Kind::Lifetime, start, 0, c_.since(name_start));
      return std::nullopt;
    }
    // Read before the bump, after which the first character is out of reach. The closing quote is
    // tested first, so `'12'` is reported as an overlong character literal and `'12` as a lifetime
    // starting with a number.
    const bool starts_with_number = is_digit(c_.first());
    c_.bump();
    c_.eat_while(unicode::is_id_continue);
    if (c_.first() == '\'') {
      return error_at(start, "character literal may only contain one codepoint");
    }
    if (c_.first() == '#' && !starts_with_number) {
      return error_at(start, "prefix `" + std::string(c_.since(start.byte)) + "` is unknown");
    }
    if (starts_with_number) {
      return error_at(start, "lifetimes cannot start with a number");
    }
    push(Lexeme::Kind::Lifetime, start, 0, c_.since(name_start));
    return std::nullopt;
  }

  // `//` up to the line feed; `///` (not `////`) and `//!` are doc comments.
  std::optional<LexError> line_comment(Pos start) {
    c_.bump();
    c_.bump();
    const std::uint32_t marker = c_.first();
    const bool inner = marker == '!';
    const bool doc = inner || (marker == '/' && c_.second() != '/');
    // Keeps the marker out of the content: `/// x` yields a text of ` x`, with its leading space.
    if (doc) c_.bump();
    const std::uint32_t content_start = c_.pos().byte;
    for (std::uint32_t ch = c_.first(); ch != kEnd && ch != '\n'; ch = c_.first()) {
      if (doc && ch == '\r' && c_.second() != '\n') {
        return error_at(c_.pos(), "bare CR not allowed in doc-comment");
      }
      c_.bump();
    }
    if (!doc) {
      // A plain comment separates lexemes as white space does.
      spaced_ = true;
      return std::nullopt;
    }
    push(inner ? Lexeme::Kind::InnerDoc : Lexeme::Kind::OuterDoc, start, 0,
         c_.since(content_start));
    return std::nullopt;
  }

  // `/* */`, nesting; `/**` (not `/***` or `/**/`) and `/*!` are doc comments.
  std::optional<LexError> block_comment(Pos start) {
    c_.bump();
    c_.bump();
    const std::uint32_t marker = c_.first();
    const bool inner = marker == '!';
    const bool doc = inner || (marker == '*' && c_.second() != '*' && c_.second() != '/');
    if (doc) c_.bump();
    const std::uint32_t content_start = c_.pos().byte;
    std::uint32_t content_end = content_start;
    for (std::size_t depth = 1; depth > 0;) {
      const std::uint32_t ch = c_.first();
      if (ch == kEnd) {
        // Points at the opening of the comment rather than at the end of the text.
        return error_at(start,
                        doc ? "unterminated block doc-comment" : "unterminated block comment");
      }
      if (ch == '/' && c_.second() == '*') {
        c_.bump();
        c_.bump();
        ++depth;
      } else if (ch == '*' && c_.second() == '/') {
        content_end = c_.pos().byte;
        c_.bump();
        c_.bump();
        --depth;
      } else if (doc && ch == '\r' && c_.second() != '\n') {
        return error_at(c_.pos(), "bare CR not allowed in block doc-comment");
      } else {
        c_.bump();
      }
    }
    if (!doc) {
      spaced_ = true;
      return std::nullopt;
    }
    push(inner ? Lexeme::Kind::InnerDoc : Lexeme::Kind::OuterDoc, start, 0,
         c_.text().substr(content_start, content_end - content_start));
    return std::nullopt;
  }

  // Call it once the lexeme is consumed, since the cursor's place becomes its end. The space flag
  // goes to this lexeme and is cleared: in `a +=`, `+` is spaced and `=` is not.
  void push(Lexeme::Kind kind, Pos start, char ch, std::string_view text = {}) {
    out_.push_back(Lexeme{kind, ch, spaced_, start, c_.pos(), text});
    spaced_ = false;
  }

  Cursor c_;
  std::vector<Lexeme> out_;
  bool spaced_ = false;
};

}  // namespace

std::variant<std::vector<Lexeme>, LexError> tokenize(std::string_view text) {
  // Comes first, because the passes below count bytes in 32 bits.
  if (text.size() >= kMaxTextBytes) {
    return LexError{"text too long: 1 GiB or more", 1, 1};
  }
  Pos start;
  // Only the byte offset moves, so the mark takes up no column.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") start.byte = 3;
  // Covers the whole text before any lexing, so a malformed byte near the end is reported ahead of
  // a lexical error near the start.
  if (auto bad = find_bad_utf8(text, start)) return error_at(*bad, "invalid UTF-8");
  return Tokenizer(text, start).run();
}

}  // namespace vandrel::testkit
