// The trees inside a group, read without making anything where possible.
#pragma once

#include "token.hpp"

namespace vandrel::testkit {

// A made group's trees where they are; an input group's as a copy from its
// source, kept in `copy` (which must outlive the use of the result).
inline const model::TokenStream& inner_trees(const model::Group& group, model::TokenStream& copy) {
  if (const model::TokenStream* inner = group.contents()) return *inner;
  copy = group.stream();
  return copy;
}

}  // namespace vandrel::testkit
