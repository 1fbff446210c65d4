// A shape's arguments and item as token streams of a text source; lexing
// happens here, outside any timed loop.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "item_shapes.hpp"
#include "source.hpp"
#include "token.hpp"

namespace vandrel::bench {

struct LexedShape {
  model::TokenStream args;
  model::TokenStream item;
  std::string error;  // empty when both texts lexed
};

inline LexedShape lex_shape(testkit::TextSource& source, ShapeKind kind) {
  const Shape text = shape(kind);
  LexedShape lexed;
  auto args = source.lex(text.args);
  auto item = source.lex(text.item);
  if (auto* error = std::get_if<testkit::LexError>(&args)) {
    lexed.error = "arguments: " + error->to_string();
  } else if (auto* error = std::get_if<testkit::LexError>(&item)) {
    lexed.error = "item: " + error->to_string();
  } else {
    lexed.args = std::get<model::TokenStream>(std::move(args));
    lexed.item = std::get<model::TokenStream>(std::move(item));
  }
  return lexed;
}

}  // namespace vandrel::bench
