#include "arena.hpp"

namespace vandrel::model {

namespace {

// Blocks that allocations share start at 4 KiB, so a small call asks the
// heap once, and double up to 64 KiB, so a call that makes a lot asks it
// a few times per megabyte without taking more than a block beyond what
// it needs. A request above a quarter of that has a block of its own, of
// its exact size, which is freed when a growing list leaves it: the waste
// at the end of a shared block stays below a quarter of it.
constexpr size_t kFirstBlock = 4096;
constexpr size_t kMaxBlock = 64 * 1024;
constexpr size_t kLarge = kMaxBlock / 4;

constexpr size_t round_up(size_t size) { return (size + Arena::kAlign - 1) & ~(Arena::kAlign - 1); }

}  // namespace

Arena::Arena(void* first, size_t size, size_t heap_budget) noexcept
    : next_(static_cast<char*>(first)),
      end_(static_cast<char*>(first) + size),
      block_size_(kFirstBlock),
      heap_budget_(heap_budget) {
  // The caller's room may start and end unaligned; allocations must not.
  const size_t skip = (kAlign - reinterpret_cast<uintptr_t>(next_) % kAlign) % kAlign;
  next_ = skip <= size ? next_ + skip : end_;
  end_ = next_ + static_cast<size_t>(end_ - next_) / kAlign * kAlign;
}

Arena::~Arena() {
  free_all(blocks_);
  free_all(own_);
}

void Arena::free_all(Block* list) noexcept {
  while (list != nullptr) {
    Block* next = list->next;
    heap_free(list);
    list = next;
  }
}

Arena::Block* Arena::new_block(Block** list, size_t size) noexcept {
  if (size > heap_budget_ - heap_bytes_) {
    fail("out of memory");
    return nullptr;
  }
  auto* block = static_cast<Block*>(heap_allocate(size));
  if (block == nullptr) {
    fail("out of memory");
    return nullptr;
  }
  block->next = *list;
  block->prev = nullptr;
  block->size = size;
  if (*list != nullptr) (*list)->prev = block;
  *list = block;
  heap_bytes_ += size;
  if (heap_bytes_ > peak_heap_bytes_) peak_heap_bytes_ = heap_bytes_;
  return block;
}

void Arena::free_own(Block* block) noexcept {
  if (block->prev != nullptr) {
    block->prev->next = block->next;
  } else {
    own_ = block->next;
  }
  if (block->next != nullptr) block->next->prev = block->prev;
  heap_bytes_ -= block->size;
  heap_free(block);
}

void* Arena::allocate_slow(size_t size) noexcept {
  if (size > kSizeMax - kHeader - kAlign) {
    fail("out of memory");
    return nullptr;
  }
  const size_t rounded = round_up(size);
  if (rounded > kLarge) {
    Block* block = new_block(&own_, kHeader + rounded);
    return block != nullptr ? reinterpret_cast<char*>(block) + kHeader : nullptr;
  }
  size_t block_size = block_size_;
  while (block_size < kHeader + rounded) block_size *= 2;
  // After a refusal, the next block is asked for at the same size.
  Block* block = new_block(&blocks_, block_size);
  if (block == nullptr) return nullptr;
  char* at = reinterpret_cast<char*>(block) + kHeader;
  next_ = at + rounded;
  end_ = reinterpret_cast<char*>(block) + block_size;
  block_size_ = block_size * 2 <= kMaxBlock ? block_size * 2 : kMaxBlock;
  return at;
}

Arena::Block* Arena::own_block(const char* at, size_t rounded) const noexcept {
  // A large allocation has a block of its own unless a shared one had room.
  if (rounded <= kLarge) return nullptr;
  for (Block* block = own_; block != nullptr; block = block->next) {
    if (reinterpret_cast<const char*>(block) + kHeader == at) return block;
  }
  return nullptr;
}

void* Arena::resize(void* at, size_t old_size, size_t keep, size_t size) noexcept {
  if (at == nullptr) return allocate(size);
  char* const old = static_cast<char*>(at);
  const size_t old_rounded = round_up(old_size);
  if (Block* own = own_block(old, old_rounded)) {
    if (size <= own->size - kHeader) return at;
  } else if (old + old_rounded == next_ && size <= static_cast<size_t>(end_ - old)) {
    next_ = old + round_up(size);
    return at;
  }
  void* moved_to = allocate(size);
  if (moved_to == nullptr) return nullptr;
  if (keep != 0) copy_bytes(moved_to, at, keep);
  give_back(at, old_size);
  return moved_to;
}

void Arena::give_back(void* at, size_t size) noexcept {
  char* const old = static_cast<char*>(at);
  const size_t rounded = round_up(size);
  if (Block* own = own_block(old, rounded)) {
    free_own(own);
  } else if (old + rounded == next_) {
    next_ = old;
  }
}

bool grow_buffer(Arena* arena, void** data, uint32_t len, uint32_t* cap, size_t n,
                 size_t size) noexcept {
  if (arena == nullptr) return false;
  if (n > kU32Max || n > kSizeMax / size) {
    arena->fail("out of memory");
    return false;
  }
  // A list's first room is a plain allocation.
  void* grown = *data == nullptr
                    ? arena->allocate(n * size)
                    : arena->resize(*data, size_t{*cap} * size, size_t{len} * size, n * size);
  if (grown == nullptr) return false;
  *data = grown;
  *cap = static_cast<uint32_t>(n);
  return true;
}

bool grow_list(Arena* arena, void** data, uint32_t len, uint32_t* cap, size_t extra, size_t size,
               size_t first) noexcept {
  const size_t needed = extra <= kSizeMax - len ? len + extra : kSizeMax;
  const size_t doubled = *cap == 0 ? first : size_t{*cap} * 2;
  return grow_buffer(arena, data, len, cap, needed > doubled ? needed : doubled, size);
}

}  // namespace vandrel::model
