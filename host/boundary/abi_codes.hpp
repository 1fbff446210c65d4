// The C ABI's codes of delimiters and spacings (vandrel_abi.h) are the
// token model's own values, so that a tree's delimiter and spacing cross the
// boundary as they are, with no table between: the conversion of a
// description into a tree (abi.cpp) and the writing of an operation's head
// (abi_ops.cpp) rely on it. This is the one place on the C++ side that maps
// them.
#pragma once

#include "token.hpp"
#include "vandrel_abi.h"

namespace vandrel::boundary {

static_assert(VANDREL_DELIM_PARENTHESIS == static_cast<int>(model::Delimiter::Parenthesis) &&
              VANDREL_DELIM_BRACE == static_cast<int>(model::Delimiter::Brace) &&
              VANDREL_DELIM_BRACKET == static_cast<int>(model::Delimiter::Bracket) &&
              VANDREL_DELIM_NONE == static_cast<int>(model::Delimiter::None));
static_assert(VANDREL_SPACING_JOINT == static_cast<int>(model::Spacing::Joint) &&
              VANDREL_SPACING_ALONE == static_cast<int>(model::Spacing::Alone));

constexpr uint8_t delimiter_code(model::Delimiter delimiter) {
  return static_cast<uint8_t>(delimiter);
}

}  // namespace vandrel::boundary
