// The shipped headers beside the C and C++ library's, in either order (as
// tests and tools include them): each type and function they name is the
// one the library declares, or this would not compile.
#ifdef SYSTEM_HEADERS_FIRST
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <new>
// Linux's own types: on arm it redefines the compiler's __UINTPTR_TYPE__.
#if __has_include(<linux/types.h>)
#include <linux/types.h>
#endif
#endif

#include "abi.hpp"
#include "lib.hpp"
#include "model_access.hpp"
#include "quote.hpp"
#include "vandrel_abi.h"

#ifndef SYSTEM_HEADERS_FIRST
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <new>
// Linux's own types: on arm it redefines the compiler's __UINTPTR_TYPE__.
#if __has_include(<linux/types.h>)
#include <linux/types.h>
#endif
#endif

// Uses of both, side by side.
void* both(void* to, const void* from, size_t size) {
  ::vandrel::model::copy_bytes(to, from, size);
  memcpy(to, from, size);
  std::uint32_t handle = ::vandrel::model::kNoHandle;
  uintptr_t address = reinterpret_cast<std::uintptr_t>(to);
  return address != 0 && handle != 0 ? malloc(size) : new (to) std::uint8_t(0);
}
