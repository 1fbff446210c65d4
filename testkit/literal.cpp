/*
 * Checks the bodies of Rust literals by moving the caller's cursor over them and returning the
 * first error found, or nothing on success. The quoted scanners hand a backslash to scan_escape,
 * which passes hex and unicode forms on to helpers of their own; the quote kind travels along and
 * decides which values and terminators are legal. No decoded value comes back, so on success the
 * cursor's new position is the result. An error points either at the start of the literal or
 * escape, or at the offending character.
 */
#include "literal.hpp"

#include <string>

namespace vandrel::testkit::literal {

namespace {

using unicode::kEnd;

LexError error_at(Pos pos, std::string message) {
  return LexError{std::move(message), pos.line, pos.column};
}

bool is_digit(std::uint32_t cp) { return cp >= '0' && cp <= '9'; }

// Gives -1 for anything but a hex digit, so callers test the sign before they widen the result to
// unsigned.
int hex_value(std::uint32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp >= 'a' && cp <= 'f') return static_cast<int>(cp - 'a' + 10);
  if (cp >= 'A' && cp <= 'F') return static_cast<int>(cp - 'A' + 10);
  return -1;
}

bool is_byte_kind(Quote q) { return q == Quote::Byte || q == Quote::ByteStr; }
bool is_string_kind(Quote q) { return q != Quote::Char && q != Quote::Byte; }
// Lets the escape scanners tell a literal that ends in the middle of an escape from a stray
// character.
std::uint32_t closing_quote(Quote q) { return is_string_kind(q) ? '"' : '\''; }

const char* kNulInCString = "null characters in C string literals are not supported";

// `\x` and exactly two hex digits; the cursor is on the `x`.
std::optional<LexError> scan_hex_escape(Cursor& c, Quote q, Pos at) {
  c.bump();
  std::uint32_t value = 0;
  // `\x4a` gives 4 * 16 + 10 = 74; a third hex digit would be left as ordinary content.
  for (int k = 0; k < 2; ++k) {
    const std::uint32_t d = c.first();
    const int v = hex_value(d);
    if (v < 0) {
      // The literal ended too early, so the whole escape is blamed; any other character is blamed
      // at its own position.
      if (d == kEnd || d == closing_quote(q)) {
        return error_at(at, "numeric character escape is too short");
      }
      return error_at(c.pos(),
                      "invalid character in numeric character escape: " + unicode::for_message(d));
    }
    value = value * 16 + static_cast<std::uint32_t>(v);
    c.bump();
  }
  // `\x80` is refused in character and plain string literals, while the byte kinds and C strings
  // take values up to 0xFF.
  if (value > 0x7F && (q == Quote::Char || q == Quote::Str)) {
    return error_at(at,
                    "out of range hex escape: must be a character in the "
                    "range [\\x00-\\x7f]");
  }
  if (value == 0 && q == Quote::CStr) return error_at(at, kNulInCString);
  return std::nullopt;
}

// `\u{...}`: one to six hex digits, underscores after the first; the cursor
// is on the `u`.
std::optional<LexError> scan_unicode_escape(Cursor& c, Quote q, Pos at) {
  c.bump();
  // Refused before the brace is looked at, so a byte kind gets this message even when the rest of
  // the escape is malformed.
  if (is_byte_kind(q)) {
    return error_at(
        at, q == Quote::Byte ? "unicode escape in byte literal" : "unicode escape in byte string");
  }
  if (c.first() != '{') {
    return error_at(at, "incorrect unicode escape sequence: expected `{` after `\\u`");
  }
  c.bump();
  // The first character after the brace needs its own checks: the loop below would skip a leading
  // `_`, and would end on `}` with no digits and a value of 0.
  if (c.first() == '}') return error_at(at, "empty unicode escape");
  if (c.first() == '_') return error_at(c.pos(), "invalid start of unicode escape: `_`");
  std::uint32_t value = 0;
  int digits = 0;
  for (;;) {
    const std::uint32_t d = c.first();
    if (d == '}') {
      c.bump();
      break;
    }
    if (d == '_') {
      c.bump();
      continue;
    }
    const int v = hex_value(d);
    if (v < 0) {
      if (d == kEnd || d == closing_quote(q)) {
        return error_at(at, "unterminated unicode escape: missing `}`");
      }
      return error_at(c.pos(), "invalid character in unicode escape: " + unicode::for_message(d));
    }
    if (++digits > 6) {
      return error_at(at, "overlong unicode escape: must have at most 6 hex digits");
    }
    value = value * 16 + static_cast<std::uint32_t>(v);
    c.bump();
  }
  if (value > 0x10FFFF) {
    return error_at(at, "invalid unicode character escape: must be at most 10FFFF");
  }
  if (value >= 0xD800 && value <= 0xDFFF) {
    return error_at(at, "invalid unicode character escape: must not be a surrogate");
  }
  if (value == 0 && q == Quote::CStr) return error_at(at, kNulInCString);
  return std::nullopt;
}

// One escape; the cursor is on the backslash and moves past the escape.
std::optional<LexError> scan_escape(Cursor& c, Quote q) {
  // Taken before the backslash is consumed, so an error about the escape as a whole points at the
  // backslash.
  const Pos at = c.pos();
  c.bump();
  const std::uint32_t e = c.first();
  switch (e) {
    case 'n':
    case 'r':
    case 't':
    case '\\':
    case '\'':
    case '"': c.bump(); return std::nullopt;
    // Takes no further digits: in `\012` the `12` is plain content.
    case '0':
      c.bump();
      if (q == Quote::CStr) return error_at(at, kNulInCString);
      return std::nullopt;
    case 'x': return scan_hex_escape(c, q, at);
    case 'u': return scan_unicode_escape(c, q, at);
    default: break;
  }
  // A backslash at the end of a line continues a string on the next one,
  // skipping the white space that starts it.
  const bool newline = e == '\n' || (e == '\r' && c.second() == '\n');
  if (newline && is_string_kind(q)) {
    c.eat_while(
        [](std::uint32_t cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r'; });
    return std::nullopt;
  }
  return error_at(at, "unknown character escape: `" + unicode::for_message(e) + "`");
}

// Where a character literal ends, found the way the compiler's lexer finds
// it (so that `'ab` is unterminated but `'ab'` is one literal with too many
// characters); false when it does not end.
bool find_char_end(Cursor& c) {
  // The short form `'a'`. It also takes `'''`, whose middle quote scan_char then reports as
  // needing an escape. A backslash is left to the loop, because in `'\''` the second character is
  // a quote that does not close.
  if (c.second() == '\'' && c.first() != '\\') {
    c.bump();
    c.bump();
    return true;
  }
  for (;;) {
    const std::uint32_t ch = c.first();
    if (ch == '\'') {
      c.bump();
      return true;
    }
    // A slash ends the search, so a comment after a stray quote is not swallowed; `'/'` itself was
    // already taken by the short form above.
    if (ch == '/' || ch == kEnd || (ch == '\n' && c.second() != '\'')) {
      return false;
    }
    // The character after a backslash is skipped as well, so an escaped quote does not end the
    // literal.
    if (ch == '\\') c.bump();
    c.bump();
  }
}

// Tells whether a real digit was seen. Underscores are eaten but do not count, so `0x_` has no
// valid digits.
bool eat_digits(Cursor& c, int base) {
  bool any = false;
  for (;;) {
    const std::uint32_t d = c.first();
    if (d == '_') {
      c.bump();
      continue;
    }
    const bool digit = base == 16 ? hex_value(d) >= 0 : is_digit(d);
    if (!digit) return any;
    any = true;
    c.bump();
  }
}

bool eat_exponent(Cursor& c) {
  if (c.first() == '-' || c.first() == '+') c.bump();
  return eat_digits(c, 10);
}

}  // namespace

std::optional<LexError> scan_char(Cursor& c, Quote q, Pos start) {
  const bool byte = q == Quote::Byte;
  // The search runs on a copy, so c stays at the body while the place of the closing quote becomes
  // known.
  Cursor end = c;
  if (!find_char_end(end)) {
    return error_at(start, byte ? "unterminated byte literal" : "unterminated character literal");
  }
  // The search stops just past the quote, which is one byte long. For `'ab'` starting at byte 0,
  // closing is 3; after `a` the cursor is at 2, so the literal holds too much.
  const std::uint32_t closing = end.pos().byte - 1;
  if (c.pos().byte == closing) {
    return error_at(start, byte ? "empty byte literal" : "empty character literal");
  }
  const std::uint32_t ch = c.first();
  if (ch == '\\') {
    if (auto err = scan_escape(c, q)) return err;
  } else if (ch == '\n' || ch == '\r' || ch == '\t' || ch == '\'') {
    return error_at(c.pos(), "character constant must be escaped: `" +
                                 std::string(ch == '\'' ? "'" : unicode::for_message(ch)) + "`");
  } else if (byte && ch >= 0x80) {
    return error_at(c.pos(), "non-ASCII character in byte literal");
  } else {
    c.bump();
  }
  if (c.pos().byte != closing) {
    return error_at(start, byte ? "byte literal may only contain one byte"
                                : "character literal may only contain one codepoint");
  }
  c.bump();
  return std::nullopt;
}

std::optional<LexError> scan_string(Cursor& c, Quote q, Pos start) {
  for (;;) {
    const std::uint32_t ch = c.first();
    // A backslash right before the end is caught here, so it is reported as an unterminated
    // literal and not as an unknown escape.
    if (ch == kEnd || (ch == '\\' && c.second() == kEnd)) {
      return error_at(start, q == Quote::ByteStr ? "unterminated byte string literal"
                             : q == Quote::CStr  ? "unterminated C string literal"
                                                 : "unterminated string literal");
    }
    if (ch == '"') {
      c.bump();
      return std::nullopt;
    }
    if (ch == '\\') {
      if (auto err = scan_escape(c, q)) return err;
      continue;
    }
    if (ch == '\r' && c.second() != '\n') {
      return error_at(c.pos(), "bare CR not allowed in string, use \\r instead");
    }
    if (q == Quote::ByteStr && ch >= 0x80) {
      return error_at(c.pos(), "non-ASCII character in byte string literal");
    }
    if (q == Quote::CStr && ch == 0) return error_at(c.pos(), kNulInCString);
    c.bump();
  }
}

std::optional<LexError> scan_raw_string(Cursor& c, Quote q, Pos start) {
  constexpr unsigned kMaxHashes = 255;
  unsigned hashes = 0;
  while (c.first() == '#') {
    c.bump();
    ++hashes;
  }
  const char* unterminated = q == Quote::ByteStr ? "unterminated raw byte string literal"
                             : q == Quote::CStr  ? "unterminated raw C string literal"
                                                 : "unterminated raw string literal";
  if (hashes > kMaxHashes) {
    return error_at(start,
                    "too many `#` symbols: raw strings may be delimited "
                    "by up to 255 `#` symbols");
  }
  if (c.first() != '"') {
    if (c.first() == kEnd) return error_at(start, unterminated);
    return error_at(c.pos(),
                    "found invalid character; only `#` is allowed in "
                    "raw string delimitation: " +
                        unicode::for_message(c.first()));
  }
  c.bump();
  for (;;) {
    const std::uint32_t ch = c.first();
    if (ch == kEnd) return error_at(start, unterminated);
    if (ch == '"') {
      c.bump();
      unsigned closing = 0;
      // Stops at the needed count, so extra `#`s are left for the next token. With two hashes, a
      // quote and a single `#` fall short and count as content, and the scan goes on after them.
      while (closing < hashes && c.first() == '#') {
        c.bump();
        ++closing;
      }
      if (closing == hashes) return std::nullopt;
      continue;
    }
    if (ch == '\r' && c.second() != '\n') {
      return error_at(c.pos(), "bare CR not allowed in raw string");
    }
    if (q == Quote::ByteStr && ch >= 0x80) {
      return error_at(c.pos(), "non-ASCII character in raw byte string literal");
    }
    if (q == Quote::CStr && ch == 0) return error_at(c.pos(), kNulInCString);
    c.bump();
  }
}

std::optional<LexError> scan_number(Cursor& c, std::uint32_t first_digit, Pos start) {
  int base = 10;
  if (first_digit == '0') {
    const std::uint32_t marker = c.first();
    const int marked = marker == 'b' ? 2 : marker == 'o' ? 8 : marker == 'x' ? 16 : 0;
    if (marked != 0) {
      base = marked;
      c.bump();
      if (!eat_digits(c, base)) {
        return error_at(start, "no valid digits found for number");
      }
    } else if (is_digit(marker) || marker == '_') {
      // A leading zero does not change the base: `007` is decimal.
      eat_digits(c, 10);
    } else if (marker != '.' && marker != 'e' && marker != 'E') {
      // A lone `0` is complete here; in `0u8` the suffix is left for eat_suffix.
      return std::nullopt;
    }
  } else {
    eat_digits(c, 10);
  }

  // `1..2`, `1.foo` and `x.0.1`-style field access keep the dot out of the
  // number; `1.` and `1.5` take it.
  bool is_float = false;
  bool empty_exponent = false;
  const std::uint32_t next = c.first();
  if (next == '.' && c.second() != '.' && !unicode::is_id_start(c.second())) {
    is_float = true;
    c.bump();
    // An exponent after a dot needs a fraction digit first, as in `1.5e3`. In `1.e3` the `e` has
    // already kept the dot out of the number.
    if (is_digit(c.first())) {
      eat_digits(c, 10);
      if (c.first() == 'e' || c.first() == 'E') {
        c.bump();
        empty_exponent = !eat_exponent(c);
      }
    }
  } else if (next == 'e' || next == 'E') {
    is_float = true;
    c.bump();
    empty_exponent = !eat_exponent(c);
  }
  // `1e` and `1e+_` both fail here, since a sign or underscores alone are no digits.
  if (empty_exponent) return error_at(start, "expected at least one digit in exponent");
  // `0x1.0` is refused, but `0x1e3` is an integer, because eat_digits takes the `e` as a hex digit
  // before an exponent is looked for.
  if (is_float && base != 10) {
    const char* name = base == 16 ? "hexadecimal" : base == 8 ? "octal" : "binary";
    return error_at(start, std::string(name) + " float literal is not supported");
  }
  return std::nullopt;
}

void eat_suffix(Cursor& c) {
  if (!unicode::is_id_start(c.first())) return;
  c.bump();
  c.eat_while(unicode::is_id_continue);
}

}  // namespace vandrel::testkit::literal
