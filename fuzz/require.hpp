// How a fuzz target reports a broken property: a message on stderr, then a
// trap, which libFuzzer records as a crash together with the input.
#pragma once

#include <cstdio>
#include <string>

// vandrel::fuzz: the fuzz targets and the checks they share.
namespace vandrel::fuzz {

[[noreturn]] inline void violated(const std::string& what) {
  std::fprintf(stderr, "property violated: %s\n", what.c_str());
  __builtin_trap();
}

inline void require(bool ok, const char* what) {
  if (!ok) violated(what);
}

// `difference` is what a comparison found; empty means equal.
inline void require_same(const std::string& difference, const char* what) {
  if (!difference.empty()) violated(std::string(what) + ": " + difference);
}

}  // namespace vandrel::fuzz
