// The diagnostic record of the `lib` module, and the result every parsing
// and checking stage returns: a value, or one Error.
#pragma once

#include "result.hpp"
#include "token.hpp"

namespace vandrel {

class Error {
 public:
  // `Error::new`: the span first, then the message, both kept unchanged.
  // The message is fixed in the program or lives in the call's arena.
  Error(pm::Span span, pm::Str message) : span_(span), message_(message) {}

  pm::Span span() const { return span_; }
  pm::Str message() const { return message_; }

  // The tokens of one `compile_error! { "message" }` invocation, every one
  // of them at the error's span, made in `arena`.
  pm::TokenStream into_compile_error(pm::Arena& arena) &&;

 private:
  pm::Span span_;
  pm::Str message_;
};

template <typename T>
using Result = pm::Result<T, Error>;
using pm::Optional;

}  // namespace vandrel
