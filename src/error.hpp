// The diagnostic record of the `lib` module, and the result every parsing
// and checking stage returns: a value, or one Error.
#pragma once

#include "result.hpp"
#include "token.hpp"

// vandrel::logic: the attribute's logic, written against the token model
// alone: the entry and the expander (lib), the item splitter (parse) and
// the argument list (settings).
namespace vandrel::logic {

class Error {
 public:
  // `Error::new`: the span first, then the message, both kept unchanged.
  // The message is fixed in the program or lives in the call's arena.
  Error(model::Span span, model::Str message) : span_(span), message_(message) {}

  model::Span span() const { return span_; }
  model::Str message() const { return message_; }

  // The tokens of one `compile_error! { "message" }` invocation, every one
  // of them at the error's span, made in `arena`.
  model::TokenStream into_compile_error(model::Arena& arena) &&;

 private:
  model::Span span_;
  model::Str message_;
};

template <typename T>
using Result = model::Result<T, Error>;
using model::Optional;

}  // namespace vandrel::logic
