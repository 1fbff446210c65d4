// The diagnostic record of the `lib` module and the result type every
// parsing and checking stage returns: a value, or one Error.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "token.hpp"

namespace vandrel {

class Error {
 public:
  // `Error::new`: the span first, then the message, both kept unchanged.
  Error(pm::Span span, std::string message)
      : span_(span), message_(std::move(message)) {}

  pm::Span span() const { return span_; }
  const std::string& message() const { return message_; }

  // The tokens of one `compile_error! { "message" }` invocation, every one
  // of them at the error's span.
  pm::TokenStream into_compile_error() &&;

 private:
  pm::Span span_;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)
  // A value built in place from `args`.
  template <typename... Args>
  explicit Result(std::in_place_t, Args&&... args)
      : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  bool has_value() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  Error& error() { return std::get<1>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace vandrel
