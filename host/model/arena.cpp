#include "arena.hpp"

#include <stdlib.h>

namespace pm {

namespace {

// The first heap block; each later one is twice the last, so a call that
// makes a lot asks the heap a few times only.
constexpr size_t kFirstBlock = 4096;

}  // namespace

Arena::Arena(void* first, size_t size) noexcept
    : next_(static_cast<char*>(first)),
      end_(static_cast<char*>(first) + size),
      block_size_(kFirstBlock) {
  // The caller's room may start unaligned; allocations must not.
  const size_t skip = (kAlign - reinterpret_cast<uintptr_t>(next_) % kAlign) % kAlign;
  next_ = skip <= size ? next_ + skip : end_;
}

Arena::~Arena() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    free(blocks_);
    blocks_ = next;
  }
}

void* Arena::allocate_slow(size_t size) noexcept {
  constexpr size_t kHeader = (sizeof(Block) + kAlign - 1) & ~(kAlign - 1);
  if (size > SIZE_MAX / 2 - kHeader) {
    fail("out of memory");
    return nullptr;
  }
  // The size is kept only once the heap gave the block: after a refusal,
  // the next block is asked for at the size before it.
  size_t block_size = block_size_;
  while (block_size < size + kHeader) block_size *= 2;
  auto* block = static_cast<Block*>(malloc(block_size));
  if (block == nullptr) {
    fail("out of memory");
    return nullptr;
  }
  block->next = blocks_;
  blocks_ = block;
  char* at = reinterpret_cast<char*>(block) + kHeader;
  next_ = at + size;
  end_ = reinterpret_cast<char*>(block) + block_size;
  block_size_ = block_size * 2;
  return at;
}

bool grow_buffer(Arena* arena, void** data, uint32_t len, uint32_t* cap, size_t n,
                 size_t size) noexcept {
  if (arena == nullptr) return false;
  if (n > UINT32_MAX || n > SIZE_MAX / size) {
    arena->fail("out of memory");
    return false;
  }
  void* grown = arena->allocate(n * size);
  if (grown == nullptr) return false;
  if (len != 0) memcpy(grown, *data, len * size);
  *data = grown;
  *cap = static_cast<uint32_t>(n);
  return true;
}

}  // namespace pm
