// Comparing token trees the way the robustness checks need it: as the very
// same input trees (same source, handle and span, recursively), or only by
// shape (what printing shows: kinds, texts, characters, spacing and
// delimiters).
#pragma once

#include <string>
#include <string_view>

#include "group_trees.hpp"
#include "token.hpp"
#include "unicode.hpp"

namespace vandrel::testkit {

enum class Compare : unsigned char {
  Identity,  // shape, and also span and source and handle of every tree
  Shape,
};

std::string stream_difference(const model::TokenStream& a, const model::TokenStream& b,
                              Compare how);

inline std::string as_string(model::Str text) { return std::string(text.ptr, text.len); }

// A literal as written in source: a string literal the logic made is
// written the way the compiler's `Literal::string` writes it.
inline std::string written(const model::Literal& literal) {
  const model::Str text = literal.text();
  if (!literal.is_made_string()) return as_string(text);
  return unicode::quoted_string(std::string_view(text.ptr, text.len));
}

// Empty when `a` and `b` are the same under `how`; otherwise what differs.
inline std::string tree_difference(const model::TokenTree& a, const model::TokenTree& b,
                                   Compare how) {
  if (a.kind() != b.kind()) return "kinds differ";
  if (how == Compare::Identity) {
    if (a.span() != b.span()) return "spans differ";
    if (a.source() != b.source() || a.handle() != b.handle()) return "sources or handles differ";
  }
  if (const model::Group* ga = a.group()) {
    const model::Group* gb = b.group();
    if (ga->delimiter() != gb->delimiter()) return "delimiters differ";
    // One handle of one source is one tree: its contents are its own.
    if (how == Compare::Identity && a.source() != nullptr) return {};
    model::TokenStream copy_a;
    model::TokenStream copy_b;
    std::string inner = stream_difference(inner_trees(*ga, copy_a), inner_trees(*gb, copy_b), how);
    return inner.empty() ? inner : "in a group: " + inner;
  }
  if (const model::Punct* pa = a.punct()) {
    const model::Punct* pb = b.punct();
    if (pa->as_char() != pb->as_char()) return "punct characters differ";
    if (pa->spacing() != pb->spacing()) {
      return std::string("spacing of `") + pa->as_char() + "` differs";
    }
    return {};
  }
  if (const model::Ident* ia = a.ident()) {
    if (!(ia->text() == b.ident()->text())) {
      return "idents `" + as_string(ia->text()) + "` and `" + as_string(b.ident()->text()) +
             "` differ";
    }
    return {};
  }
  const model::Literal& la = *a.literal();
  const model::Literal& lb = *b.literal();
  if (how == Compare::Identity && la.is_made_string() != lb.is_made_string()) {
    return "a made string literal and another literal";
  }
  const std::string wa = written(la);
  const std::string wb = written(lb);
  if (wa != wb) return "literals " + wa + " and " + wb + " differ";
  return {};
}

inline std::string stream_difference(const model::TokenStream& a, const model::TokenStream& b,
                                     Compare how) {
  if (a.size() != b.size()) {
    return "streams of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " trees";
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::string why = tree_difference(a[i], b[i], how);
    if (!why.empty()) return "tree " + std::to_string(i) + ": " + why;
  }
  return {};
}

}  // namespace vandrel::testkit
