// Scanners for the bodies of Rust literals. Each one moves the cursor over
// one literal and checks it as the compiler's lexer does (escapes, digits,
// terminators), reporting the first fault.
#pragma once

#include <cstdint>
#include <optional>

#include "cursor.hpp"
#include "source.hpp"

namespace vandrel::testkit::literal {

enum class Quote : std::uint8_t { Char, Byte, Str, ByteStr, CStr };

// Cursor just after the opening `'` of a character or byte literal (the
// caller has ruled out a lifetime); moves past the closing `'`.
std::optional<LexError> scan_char(Cursor& c, Quote quote, Pos start);

// Cursor just after the opening `"`; moves past the closing `"`.
std::optional<LexError> scan_string(Cursor& c, Quote quote, Pos start);

// Cursor at the first `#` or `"` after the `r` of a raw string literal;
// moves past the closing `"` and its `#`s.
std::optional<LexError> scan_raw_string(Cursor& c, Quote quote, Pos start);

// Cursor just after the first digit of a number; moves past the number
// (not its suffix).
std::optional<LexError> scan_number(Cursor& c, std::uint32_t first_digit, Pos start);

// Moves past a literal suffix (an identifier right after a literal), if any.
void eat_suffix(Cursor& c);

}  // namespace vandrel::testkit::literal
