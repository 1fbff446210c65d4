// A small quasi-quoting helper: the tokens of a piece of Rust syntax, made
// as constants of the program with the spacing the compiler gives them, so
// that a fixed run of syntax goes into a stream in one copy. Every token has
// the call-site span, but a group given one of its own.
#pragma once

#include "token.hpp"

namespace vandrel::model::quote {

// An identifier; the token borrows the text.
constexpr TokenTree ident(Str text) { return Ident(text); }

// One punctuation character standing alone: `,`, `!`.
constexpr TokenTree punct(char ch) { return Punct(ch, Spacing::Alone); }

// The first character of a two-character operator such as `::` or `||`,
// joint to the second, which stands alone.
constexpr TokenTree joint(char ch) { return Punct(ch, Spacing::Joint); }

// `true` or `false`, as an identifier.
constexpr TokenTree boolean(bool value) { return Ident(value ? Str("true") : Str("false")); }

// Appends a fixed run of tokens, such as a table of the constants above.
template <size_t N>
void push_all(TokenStream& out, const TokenTree (&tokens)[N]) {
  out.extend(Slice<TokenTree>(tokens, N));
}

// A group around `inner`.
inline void push_group(TokenStream& out, Delimiter delimiter, TokenStream&& inner,
                       Span span = Span::call_site()) {
  out.push_group(delimiter, moved(inner), span);
}

}  // namespace vandrel::model::quote
