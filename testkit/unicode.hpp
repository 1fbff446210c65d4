// Characters for the Rust lexer and printer of the test tools: the one
// UTF-8 decoder they share, Rust's character classes over code points, and
// the ways a character is written out (hex digits, escapes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel::testkit::unicode {

// What the cursor reads past the end of the text: beyond every code point.
inline constexpr std::uint32_t kEnd = 0x110000;

// Decodes the UTF-8 sequence at byte `i`; returns its length, or 0 when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

// Appends `cp` (at most U+10FFFF, no surrogate) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// Appends `value` in lower-case hex, at least `min_digits` digits long.
void append_hex(std::string& out, std::uint32_t value, int min_digits = 1);

// Rust's white space, Unicode's Pattern_White_Space.
bool is_whitespace(std::uint32_t cp);

// Identifier characters: `_` and XID_Start may begin an identifier,
// XID_Continue may follow. ASCII is exact; beyond it the tables below hold
// the letter blocks of the common scripts and the combining marks and digits
// that follow letters, which is an approximation of the full properties.
bool is_id_start(std::uint32_t cp);
bool is_id_continue(std::uint32_t cp);

// A character as a message shows it: itself when visible, else an escape
// (`\n`, `\t`, `\r`, `\0`, `\u{..}`).
std::string for_message(std::uint32_t cp);

// A string literal, quotes included, whose value is `value`, written the way
// the compiler's `Literal::string` writes one: every character as
// `char::escape_debug` writes it, except that a single quote stays as it is
// unless `escape_single_quote` (which makes `char::escape_debug` exactly, as
// for the string a doc comment becomes). Bytes that are not UTF-8 become
// `\x..`.
std::string quoted_string(std::string_view value, bool escape_single_quote = false);

}  // namespace vandrel::testkit::unicode
