// Character classes of the Rust lexer over decoded code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pm::text::unicode {

// What the cursor reads past the end of the text: beyond every code point.
inline constexpr std::uint32_t kEnd = 0x110000;

// Decodes the UTF-8 sequence at byte `i`; returns its length, or 0 when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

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

}  // namespace pm::text::unicode
