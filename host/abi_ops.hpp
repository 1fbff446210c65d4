// Writing the logic's answer as the C ABI's operations (vandrel_abi.h):
// input trees go back by handle, in runs where their handles follow each
// other, and made tokens field by field.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "token.hpp"
#include "vandrel_abi.h"

namespace pm::abi {

// Raised when the host cannot answer a callback, describes a tree that
// makes no sense, or the answer names a tree the host never handed over; it
// ends the call with its message.
class HostFailure : public std::exception {
 public:
  explicit HostFailure(const char* what) : what_(what) {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;
};

// Appends to `ops` the operations that build `result`. Trees of `source`
// (handles below `handles`) go back by handle; every other tree is made, and
// the operations point into it, so `result` must outlive them. Throws
// HostFailure for a tree of `source` with a handle out of range.
void write_ops(const TokenSource& source, std::uint32_t handles, const TokenStream& result,
               std::vector<VandrelOp>& ops);

}  // namespace pm::abi
