// Memory of one expansion: everything a call makes lives in one Arena and is
// released with it, so tokens, streams and lists are plain data that copy
// with a few stores and need no destructor.
//
// This code runs inside the compiler's process and asks nothing of a C++
// runtime: no exceptions (a fault is recorded in the arena and ends the call
// once it is back at the boundary), no operator new of the library, no
// RTTI, and only the C library's malloc and free. An allocation that fails records "out of
// memory" and gives null; every user of the arena then carries on with what
// it has, and the boundary reports the fault instead of an answer.
#pragma once

#include "base.hpp"

namespace vandrel::model {

class Arena {
 public:
  // Allocations are aligned for any type of the token model.
  static constexpr size_t kAlign = 8;
  static constexpr size_t kUnlimited = kSizeMax;

  // `first` (which may be null) is room the caller owns, used before any
  // block from the heap; a call keeps it beside the arena. The arena takes
  // at most `heap_budget` bytes from the heap at a time (tests set one to
  // run out of memory on purpose; what ships has none).
  Arena(void* first, size_t size, size_t heap_budget = kUnlimited) noexcept;
  Arena() noexcept : Arena(nullptr, 0) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `size` bytes, or null once memory ran out.
  void* allocate(size_t size) noexcept {
    // `end_` is aligned, so what fits stays within it once rounded up.
    if (size <= static_cast<size_t>(end_ - next_)) {
      void* at = next_;
      next_ += (size + kAlign - 1) & ~(kAlign - 1);
      return at;
    }
    return allocate_slow(size);
  }

  // Room for `size` bytes in place of the allocation `at` of `old_size`
  // bytes (or null), whose first `keep` bytes it holds; null, and `at`
  // untouched, once memory ran out. The old room is given back when the
  // arena can: the latest allocation of a block grows in place or is
  // released, and a block of its own is freed.
  void* resize(void* at, size_t old_size, size_t keep, size_t size) noexcept;
  // Gives back the allocation `at` of `size` bytes, which nothing uses any
  // more, where the arena can (as `resize` gives back the old room).
  void give_back(void* at, size_t size) noexcept;

  // Records the first fault of the call: a callback the compiler could not
  // answer, or memory that ran out. `why` must be a fixed text.
  void fail(const char* why) noexcept {
    if (failure_ == nullptr) failure_ = why;
  }
  // The first fault, or null.
  const char* failure() const noexcept { return failure_; }

  // Bytes taken from the heap now, and at most so far.
  size_t heap_bytes() const noexcept { return heap_bytes_; }
  size_t peak_heap_bytes() const noexcept { return peak_heap_bytes_; }

 private:
  struct Block {
    Block* next;
    Block* prev;
    size_t size;  // header included
  };
  static constexpr size_t kHeader = (sizeof(Block) + kAlign - 1) & ~(kAlign - 1);

  void* allocate_slow(size_t size) noexcept;
  Block* new_block(Block** list, size_t size) noexcept;
  Block* own_block(const char* at, size_t rounded) const noexcept;
  void free_own(Block* block) noexcept;
  static void free_all(Block* list) noexcept;

  char* next_;
  char* end_;
  // From the heap, newest first: the blocks allocations share, and those
  // of one large allocation each.
  Block* blocks_ = nullptr;
  Block* own_ = nullptr;
  size_t block_size_;  // of the next block that allocations share
  size_t heap_budget_;
  size_t heap_bytes_ = 0;
  size_t peak_heap_bytes_ = 0;
  const char* failure_ = nullptr;
};

// Gives the `len` values of `size` bytes at `*data` room for `n` in `arena`
// (in place, or moved with the old room given back); false (and nothing
// changed) without an arena or memory. One function out of line serves
// every list.
bool grow_buffer(Arena* arena, void** data, uint32_t len, uint32_t* cap, size_t n,
                 size_t size) noexcept;
// Room for `extra` more values than the `len` held, as a growing list takes
// it: at least double the room, and at least `first` values for an empty
// list (push and append take kAtLeastFour, so that a list built piece by
// piece grows a few times; grow_by takes exactly what it is asked for).
// The same answer as grow_buffer. One function out of line serves every
// list, whatever its type.
inline constexpr size_t kAtLeastFour = 4;
bool grow_list(Arena* arena, void** data, uint32_t len, uint32_t* cap, size_t extra, size_t size,
               size_t first) noexcept;

// A growable list of plain values in an arena (values are copied bitwise
// and never destroyed). A list made without an arena stays empty. When the
// arena runs out of memory, a push is dropped: the call is failing then.
template <typename T>
class Vec {
  static_assert(__is_trivially_copyable(T) && alignof(T) <= Arena::kAlign);

 public:
  Vec() = default;
  explicit Vec(Arena& arena) noexcept : arena_(&arena) {}
  // A list with room for `room` values from the start (as reserve gives
  // it), taken inline: for lists whose size is known when they are made.
  Vec(Arena& arena, size_t room) noexcept : arena_(&arena) {
    if (room == 0) return;
    if (room <= kU32Max && room <= kSizeMax / sizeof(T)) {
      if (void* at = arena.allocate(room * sizeof(T))) {
        data_ = static_cast<T*>(at);
        cap_ = static_cast<uint32_t>(room);
      }
      return;
    }
    reserve(room);
  }
  Vec(Vec&& other) noexcept
      : arena_(other.arena_), data_(other.data_), len_(other.len_), cap_(other.cap_) {
    other.data_ = nullptr;
    other.len_ = other.cap_ = 0;
  }
  Vec& operator=(Vec&& other) noexcept {
    if (this != &other) {
      arena_ = other.arena_;
      data_ = other.data_;
      len_ = other.len_;
      cap_ = other.cap_;
      other.data_ = nullptr;
      other.len_ = other.cap_ = 0;
    }
    return *this;
  }
  // Two lists never share their values: copies are made on purpose.
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;

  // A list of the same values in the same arena.
  Vec clone() const noexcept {
    Vec copy(arena_);
    copy.reserve(len_);
    if (copy.cap_ >= len_ && len_ != 0) {
      copy_bytes(static_cast<void*>(copy.data_), data_, len_ * sizeof(T));
      copy.len_ = len_;
    }
    return copy;
  }

  Arena* arena() const noexcept { return arena_; }
  size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + len_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + len_; }

  // Empties the list and gives its room back to the arena: for a list
  // nothing points into any more.
  void release() noexcept {
    if (data_ != nullptr) arena_->give_back(data_, size_t{cap_} * sizeof(T));
    data_ = nullptr;
    len_ = cap_ = 0;
  }

  // Keeps the first `n` values (n at most the size) and the room.
  void truncate(size_t n) noexcept {
    if (n < len_) len_ = static_cast<uint32_t>(n);
  }

  // Room for `n` values in all.
  void reserve(size_t n) noexcept {
    if (n > cap_) grow_buffer(arena_, reinterpret_cast<void**>(&data_), len_, &cap_, n, sizeof(T));
  }
  void push(const T& value) noexcept {
    if (len_ == cap_ && !grow_list(arena_, reinterpret_cast<void**>(&data_), len_, &cap_, 1,
                                   sizeof(T), kAtLeastFour)) {
      return;
    }
    copy_bytes(static_cast<void*>(data_ + len_), &value, sizeof(T));
    ++len_;
  }
  // Room for `n` more values at the end, counted in the size at once: the
  // caller writes every one of them before the list is read. Null, and
  // nothing changed, once memory ran out. An empty list gets exactly the
  // room asked for; a longer one at least doubles it, as push does.
  T* grow_by(size_t n) noexcept {
    if (n > cap_ - len_ &&
        !grow_list(arena_, reinterpret_cast<void**>(&data_), len_, &cap_, n, sizeof(T), 0)) {
      return nullptr;
    }
    T* at = data_ + len_;
    len_ += static_cast<uint32_t>(n);
    return at;
  }
  // Appends every value of `other`. Like push, it at least doubles the
  // room when it grows, so appending piece by piece stays linear.
  void append(const Vec& other) noexcept { append(other.data_, other.len_); }
  // Appends the `n` values at `values`, which must not lie in this list.
  void append(const T* values, size_t n) noexcept {
    if (n == 0) return;
    if (n > cap_ - len_ && !grow_list(arena_, reinterpret_cast<void**>(&data_), len_, &cap_, n,
                                      sizeof(T), kAtLeastFour)) {
      return;
    }
    copy_bytes(static_cast<void*>(data_ + len_), values, n * sizeof(T));
    len_ += static_cast<uint32_t>(n);
  }

 private:
  Vec(Arena* arena) noexcept : arena_(arena) {}

  Arena* arena_ = nullptr;
  T* data_ = nullptr;
  uint32_t len_ = 0;
  uint32_t cap_ = 0;
};

// A borrowed run of values, such as part of a list: valid while the list
// holds them.
template <typename T>
class Slice {
 public:
  constexpr Slice() = default;
  constexpr Slice(const T* data, size_t len) : data_(data), len_(len) {}

  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + len_; }

 private:
  const T* data_ = nullptr;
  size_t len_ = 0;
};

}  // namespace vandrel::model
