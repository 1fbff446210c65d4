// The diagnostic record of the `lib` module and the result types every
// parsing and checking stage returns: a value, or one Error.
#pragma once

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

// A plain value that may be absent.
template <typename T>
class Optional {
  static_assert(__is_trivially_copyable(T));

 public:
  Optional() : has_(false), none_() {}
  Optional(const T& value) : has_(true), value_(value) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return has_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  bool has_;
  union {
    char none_;
    T value_;
  };
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T&& value) : ok_(true), value_(pm::moved(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : ok_(false), error_(error) {}  // NOLINT(google-explicit-constructor)
  // Only the live member of `other` is read, and only it is made here.
  Result(Result&& other) : ok_(other.ok_) {
    if (ok_) {
      new (&value_) T(pm::moved(other.value_));
    } else {
      new (&error_) Error(other.error_);
    }
  }
  Result& operator=(Result&&) = delete;

  bool has_value() const { return ok_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  const Error& error() const { return error_; }

 private:
  bool ok_;
  union {
    Error error_;
    T value_;
  };
};

}  // namespace vandrel
