// The shipped C++ includes no header, not even the C library's, so that a
// build needs nothing but the compiler (it is built with -nostdinc, and
// with /X under clang-cl). This file stands in for the few things it would
// take from them: the integer types it names, placement construction, and
// the C library functions it calls.
//
// Tests and tools include system headers beside this one, so each name
// here is the very type or function those headers declare: a typedef that
// names the same type again is allowed, anything else is not. GCC and clang
// reach the C functions through their builtins, which need no declaration
// (and so never clash with a C library's, whose exception specifications
// differ); only MSVC, which has none, declares them, as its C runtime does.
#pragma once

typedef decltype(sizeof 0) size_t;

#if defined(_MSC_VER) && !defined(__clang__)
typedef unsigned char uint8_t;
typedef unsigned int uint32_t;
#ifdef _WIN64
typedef unsigned __int64 uintptr_t;
#else
typedef unsigned int uintptr_t;
#endif
#else
typedef __UINT8_TYPE__ uint8_t;
typedef __UINT32_TYPE__ uint32_t;
// Not __UINTPTR_TYPE__: on arm, Linux's <asm/types.h> redefines it as the
// kernel's unsigned long, which is not the C library's uintptr_t.
typedef unsigned __INTPTR_TYPE__ uintptr_t;
#endif

static_assert(sizeof(uint8_t) == 1 && static_cast<uint8_t>(-1) > 0);
static_assert(sizeof(uint32_t) == 4 && static_cast<uint32_t>(-1) > 0);
static_assert(sizeof(uintptr_t) == sizeof(void*) && static_cast<uintptr_t>(-1) > 0);
static_assert(sizeof(size_t) == sizeof(void*) && static_cast<size_t>(-1) > 0);

#if defined(_MSC_VER) && !defined(__clang__)
// As the C runtime declares them; malloc and free come from its DLL when
// the program links the DLL runtime (/MD defines _DLL).
#ifdef _DLL
#define VANDREL_CRT_IMPORT __declspec(dllimport)
#else
#define VANDREL_CRT_IMPORT
#endif
extern "C" {
void* __cdecl memcpy(void* to, const void* from, size_t size);
int __cdecl memcmp(const void* a, const void* b, size_t size);
size_t __cdecl strlen(const char* text);
VANDREL_CRT_IMPORT __declspec(allocator) __declspec(restrict) void* __cdecl malloc(size_t size);
VANDREL_CRT_IMPORT void __cdecl free(void* block);
}
#undef VANDREL_CRT_IMPORT
#define VANDREL_C(name) ::name
#else
#define VANDREL_C(name) __builtin_##name
#endif

// The project's C++ has one namespace for each folder, under `vandrel`:
// model (host/model), logic (src), boundary (host/boundary), testkit,
// fuzz and bench; each test stands in the namespace of the layer it tests.
//
// vandrel::model: the token model the logic works on, and what it stands
// on (integer types, the C functions, the arena).
namespace vandrel::model {

inline constexpr size_t kSizeMax = static_cast<size_t>(-1);
inline constexpr uint32_t kU32Max = static_cast<uint32_t>(-1);

inline void copy_bytes(void* to, const void* from, size_t size) {
  VANDREL_C(memcpy)(to, from, size);
}
inline bool same_bytes(const void* a, const void* b, size_t size) {
  return VANDREL_C(memcmp)(a, b, size) == 0;
}
// The length of a terminated text.
inline size_t c_length(const char* text) { return VANDREL_C(strlen)(text); }
inline void* heap_allocate(size_t size) { return VANDREL_C(malloc)(size); }
inline void heap_free(void* block) { VANDREL_C(free)(block); }

// The tag of the placement form of `new` below, which builds an object in
// room already allocated; the library's own form lives in <new>.
struct Place {};

}  // namespace vandrel::model

// Not declared noexcept: a new-expression then takes the room as never
// null and builds the object without testing it first.
inline void* operator new(size_t, void* at, vandrel::model::Place) { return at; }
// Never called (nothing throws); declared so that every `new` has its match.
inline void operator delete(void*, void*, vandrel::model::Place) noexcept {}

#undef VANDREL_C

// Marks a function that runs only on a rare path (a failure, a call that
// outgrew its room): compiled for size, kept out of its callers.
// VANDREL_NOINLINE keeps a function that has several callers out of them,
// so that what it inlines itself is compiled once.
#if defined(_MSC_VER) && !defined(__clang__)
#define VANDREL_COLD __declspec(noinline)
#define VANDREL_NOINLINE __declspec(noinline)
#else
#define VANDREL_COLD __attribute__((cold, noinline))
#define VANDREL_NOINLINE __attribute__((noinline))
#endif

namespace vandrel::model {

// std::move, without the weight of <utility>.
template <typename T>
constexpr T&& moved(T& value) noexcept {
  return static_cast<T&&>(value);
}

// Builds a T at `at` from `args`.
template <typename T, typename... Args>
T* construct_at(void* at, Args&&... args) {
  return new (at, Place{}) T(static_cast<Args&&>(args)...);
}

}  // namespace vandrel::model
