// A small quasi-quoting helper: appends the tokens of a piece of Rust
// syntax to a stream, one call per token, with the spacing the compiler
// gives them. Every token gets the span passed in (the call site unless
// said otherwise).
#pragma once

#include "token.hpp"

namespace pm::quote {

// A plain identifier (never raw: the host makes none). The token borrows
// the text.
inline void push_ident(TokenStream& out, Str text, Span span = Span::call_site()) {
  out.push(Ident(text, span));
}

// One punctuation character standing alone: `,`, `!`.
inline void push_punct(TokenStream& out, char ch, Span span = Span::call_site()) {
  out.push(Punct(ch, Spacing::Alone, span));
}

// A two-character operator: the first joint, the second alone.
inline void push_punct2(TokenStream& out, char first, char second, Span span = Span::call_site()) {
  out.push(Punct(first, Spacing::Joint, span));
  out.push(Punct(second, Spacing::Alone, span));
}

// `::`
inline void push_colon2(TokenStream& out, Span span = Span::call_site()) {
  push_punct2(out, ':', ':', span);
}

// `||`
inline void push_or_or(TokenStream& out, Span span = Span::call_site()) {
  push_punct2(out, '|', '|', span);
}

// `,`
inline void push_comma(TokenStream& out, Span span = Span::call_site()) {
  push_punct(out, ',', span);
}

// `!`
inline void push_bang(TokenStream& out, Span span = Span::call_site()) {
  push_punct(out, '!', span);
}

// `true` or `false`, as an identifier.
inline void push_bool(TokenStream& out, bool value, Span span = Span::call_site()) {
  out.push(Ident(value ? Str("true") : Str("false"), span));
}

// A path of identifiers with a leading `::`: `::a::b`.
template <size_t N>
void push_global_path(TokenStream& out, const Str (&segments)[N], Span span = Span::call_site()) {
  for (Str segment : segments) {
    push_colon2(out, span);
    push_ident(out, segment, span);
  }
}

// A group around `inner`.
inline void push_group(TokenStream& out, Delimiter delimiter, TokenStream&& inner,
                       Span span = Span::call_site()) {
  out.push(Group(delimiter, moved(inner), span));
}

}  // namespace pm::quote
