// The result types of the model's users: a plain value that may be absent,
// and a value or the one error that stopped the stage making it.
#pragma once

#include "arena.hpp"

namespace vandrel::model {

// A plain value that may be absent.
template <typename T>
class Optional {
  static_assert(__is_trivially_copyable(T));

 public:
  Optional() : has_(false), none_() {}
  Optional(const T& value) : has_(true), value_(value) {}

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

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T&& value) : ok_(true), value_(moved(value)) {}
  Result(E error) : ok_(false), error_(error) {}
  // Only the live member of `other` is read, and only it is made here.
  Result(Result&& other) : ok_(other.ok_) {
    if (ok_) {
      construct_at<T>(&value_, moved(other.value_));
    } else {
      construct_at<E>(&error_, other.error_);
    }
  }
  Result& operator=(Result&&) = delete;

  bool has_value() const { return ok_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  const E& error() const { return error_; }

 private:
  bool ok_;
  union {
    E error_;
    T value_;
  };
};

}  // namespace vandrel::model
