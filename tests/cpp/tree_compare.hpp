// Comparing token trees the way the robustness checks need it: as the very
// same input trees (same source, handle and span, recursively), or only by
// shape (what printing shows: kinds, texts, characters, spacing and
// delimiters).
#pragma once

#include <string>

#include "token.hpp"

namespace vandrel::testing {

enum class Compare : unsigned char {
  Identity,  // shape, and also span and origin of every tree
  Shape,
};

std::string stream_difference(const pm::TokenStream& a, const pm::TokenStream& b,
                              Compare how);

// Empty when `a` and `b` are the same under `how`; otherwise what differs.
inline std::string tree_difference(const pm::TokenTree& a, const pm::TokenTree& b,
                                   Compare how) {
  if (a.kind() != b.kind()) return "kinds differ";
  if (how == Compare::Identity) {
    if (a.span() != b.span()) return "spans differ";
    if (a.origin().source != b.origin().source ||
        a.origin().handle != b.origin().handle) {
      return "origins differ";
    }
  }
  if (const pm::Group* ga = a.group()) {
    const pm::Group* gb = b.group();
    if (ga->delimiter() != gb->delimiter()) return "delimiters differ";
    std::string inner = stream_difference(ga->stream(), gb->stream(), how);
    return inner.empty() ? inner : "in a group: " + inner;
  }
  if (const pm::Punct* pa = a.punct()) {
    const pm::Punct* pb = b.punct();
    if (pa->as_char() != pb->as_char()) return "punct characters differ";
    if (pa->spacing() != pb->spacing()) {
      return std::string("spacing of `") + pa->as_char() + "` differs";
    }
    return {};
  }
  if (const pm::Ident* ia = a.ident()) {
    if (ia->text() != b.ident()->text()) {
      return "idents `" + std::string(ia->text()) + "` and `" +
             std::string(b.ident()->text()) + "` differ";
    }
    return {};
  }
  if (a.literal()->text() != b.literal()->text()) {
    return "literals " + std::string(a.literal()->text()) + " and " +
           std::string(b.literal()->text()) + " differ";
  }
  return {};
}

inline std::string stream_difference(const pm::TokenStream& a,
                                     const pm::TokenStream& b, Compare how) {
  if (a.size() != b.size()) {
    return "streams of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size()) + " trees";
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::string why = tree_difference(a[i], b[i], how);
    if (!why.empty()) return "tree " + std::to_string(i) + ": " + why;
  }
  return {};
}

}  // namespace vandrel::testing
