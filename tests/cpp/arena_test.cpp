// The memory of one call: the arena's blocks, alignment and refusals, and
// the lists that grow in it.
#include "arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "token.hpp"

// The huge block the heap must refuse in one test is an error for the
// sanitizers' allocators unless they may answer null, as malloc does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace vandrel::model {
namespace {

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % Arena::kAlign == 0; }

// A list that outgrows the caller's room and then block after block of the
// heap keeps every value, in order.
TEST(ArenaTest, AListGrowsAcrossHeapBlocks) {
  alignas(Arena::kAlign) char room[64];
  Arena arena(room, sizeof room);
  Vec<std::uint32_t> values(arena);
  Vec<std::uint64_t> wide(arena);           // grows alongside, so the blocks interleave
  constexpr std::uint32_t kCount = 100000;  // far past the 4 KiB first heap block
  for (std::uint32_t i = 0; i < kCount; ++i) {
    values.push(i * 7u);
    if (i % 3 == 0) wide.push(std::uint64_t{i} << 33);
  }
  ASSERT_EQ(values.size(), kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(values[i], i * 7u) << i;
  ASSERT_EQ(wide.size(), (kCount + 2) / 3);
  for (std::size_t i = 0; i < wide.size(); ++i) ASSERT_EQ(wide[i], std::uint64_t{i * 3} << 33);
  EXPECT_EQ(arena.failure(), nullptr);
}

TEST(ArenaTest, AllocationsAreAlignedWhateverTheRoom) {
  alignas(Arena::kAlign) char room[64];
  struct Case {
    std::size_t offset;  // where the caller's room starts in `room`
    std::size_t size;
  };
  for (const Case c : {Case{0, 64}, Case{1, 63}, Case{3, 5}, Case{7, 1}, Case{5, 0}}) {
    SCOPED_TRACE(c.offset);
    Arena arena(room + c.offset, c.size);
    for (std::size_t size : {1u, 3u, 8u, 13u, 4096u, 9000u}) {
      void* p = arena.allocate(size);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(aligned(p)) << size;
      memset(p, 0xAB, size);  // the whole size is usable
    }
    EXPECT_EQ(arena.failure(), nullptr);
  }
}

// The caller's room serves first: allocations that fit are inside it.
TEST(ArenaTest, TheCallersRoomServesFirst) {
  alignas(Arena::kAlign) char room[64];
  Arena arena(room, sizeof room);
  char* a = static_cast<char*>(arena.allocate(20));
  char* b = static_cast<char*>(arena.allocate(20));
  EXPECT_EQ(a, room);
  EXPECT_EQ(b, room + 24);
  char* c = static_cast<char*>(arena.allocate(32));  // 48 + 32 > 64: the heap
  EXPECT_TRUE(c < room || c >= room + sizeof room);
}

// A size no block can hold is refused without asking the heap, the fault
// is recorded, and the arena goes on serving what it can.
TEST(ArenaTest, AnImpossibleSizeIsRefusedAndRecorded) {
  Arena arena;
  EXPECT_EQ(arena.allocate(SIZE_MAX / 2), nullptr);
  EXPECT_STREQ(arena.failure(), "out of memory");
  EXPECT_EQ(arena.allocate(SIZE_MAX - 3), nullptr);
  void* small = arena.allocate(16);
  EXPECT_NE(small, nullptr);
  EXPECT_STREQ(arena.failure(), "out of memory");
}

// A block the heap refuses leaves the block size as it was: a small
// allocation after a refused huge one gets a block of its own.
TEST(ArenaTest, ABlockTheHeapRefusesLeavesTheBlockSize) {
  Arena arena;
  // Allowed in size, but more than half of any address space, which no heap
  // gives (glibc's refuses anything past PTRDIFF_MAX).
  EXPECT_EQ(arena.allocate(SIZE_MAX / 2 + 1), nullptr);
  EXPECT_STREQ(arena.failure(), "out of memory");
  void* small = arena.allocate(16);
  ASSERT_NE(small, nullptr);
  memset(small, 0xAB, 16);
}

// The heap budget counts the blocks the arena holds: a block past it is
// refused as the heap would refuse it, and the blocks within it still serve.
TEST(ArenaTest, AHeapBudgetRefusesTheBlockPastIt) {
  Arena arena(nullptr, 0, 10000);
  ASSERT_NE(arena.allocate(100), nullptr);   // the first block, 4 KiB
  EXPECT_EQ(arena.allocate(5000), nullptr);  // the next, 8 KiB, is past the budget
  EXPECT_STREQ(arena.failure(), "out of memory");
  EXPECT_NE(arena.allocate(16), nullptr);
  EXPECT_LE(arena.peak_heap_bytes(), 10000u);
  Arena none(nullptr, 0, 0);
  EXPECT_EQ(none.allocate(1), nullptr);
  EXPECT_EQ(none.heap_bytes(), 0u);
}

// A large request has a block of its own: the block that allocations share
// goes on where it stood.
TEST(ArenaTest, ALargeRequestLeavesTheSharedBlockAsItWas) {
  Arena arena;
  char* a = static_cast<char*>(arena.allocate(100));
  void* large = arena.allocate(40000);
  char* b = static_cast<char*>(arena.allocate(8));
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(b, a + 104);
  memset(large, 0xAB, 40000);
}

// A list that is the latest allocation of its block grows where it is; one
// that outgrows it and then block after block of its own frees each block
// it leaves, so the heap holds little more than its values.
TEST(ArenaTest, AGrowingListGivesBackTheRoomItLeaves) {
  Arena arena;
  Vec<std::uint32_t> values(arena);
  values.push(0);
  const std::uint32_t* at = values.begin();
  for (std::uint32_t i = 1; i < 512; ++i) values.push(i);
  EXPECT_EQ(values.begin(), at) << "2 KiB fit in the first block";
  constexpr std::uint32_t kCount = 1 << 20;
  for (std::uint32_t i = 512; i < kCount; ++i) values.push(i);
  for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(values[i], i) << i;
  // The values, and the shared blocks of the list while it was small.
  EXPECT_LT(arena.heap_bytes(), std::size_t{kCount} * 4 + 64 * 1024 + 1024);
  EXPECT_LT(arena.peak_heap_bytes(), std::size_t{kCount} * 4 * 2);
  EXPECT_EQ(arena.failure(), nullptr);

  // The latest allocation moved to a block of its own leaves its room to
  // the next allocation.
  Arena other;
  Vec<std::uint64_t> small(other);
  small.push(1);
  const void* room = small.begin();
  small.reserve(4096);  // 32 KiB: a block of its own
  EXPECT_NE(static_cast<const void*>(small.begin()), room);
  EXPECT_EQ(small[0], 1u);
  EXPECT_EQ(other.allocate(8), room);
}

TEST(ArenaTest, TheFirstFaultIsKept) {
  Arena arena;
  EXPECT_EQ(arena.failure(), nullptr);
  arena.fail("first");
  arena.fail("second");
  EXPECT_STREQ(arena.failure(), "first");
}

// A list asked for more values than its 32-bit count holds, or for more
// bytes than size_t counts, is refused as out of memory, and keeps what it
// had.
TEST(VecTest, ARefusedReserveLeavesTheListAsItWas) {
  // One value more than the count holds where size_t is wider than it; on a
  // 32-bit target, one more than size_t counts the bytes of; and the most.
  constexpr std::size_t kPast =
      SIZE_MAX > UINT32_MAX ? std::size_t{UINT32_MAX} + 1 : SIZE_MAX / sizeof(std::uint32_t) + 1;
  for (const std::size_t request : {kPast, std::size_t{SIZE_MAX}}) {
    SCOPED_TRACE(request);
    Arena arena;
    Vec<std::uint32_t> values(arena);
    for (std::uint32_t i = 0; i < 10; ++i) values.push(i);
    values.reserve(request);
    EXPECT_STREQ(arena.failure(), "out of memory");
    ASSERT_EQ(values.size(), 10u);
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(values[i], i);
    values.push(10);
    EXPECT_EQ(values.size(), 11u);
    EXPECT_EQ(values[10], 10u);
  }
}

// Appending a piece at a time grows the room geometrically, as pushing
// does: the values move only a few times, and none is lost.
TEST(VecTest, AppendingOneAtATimeMovesTheValuesRarely) {
  Arena arena;
  Vec<std::uint32_t> one(arena);
  one.push(0);
  Vec<std::uint32_t> values(arena);
  constexpr std::uint32_t kCount = 4096;
  int moves = 0;
  const std::uint32_t* at = values.begin();
  for (std::uint32_t i = 0; i < kCount; ++i) {
    one[0] = i;
    values.append(one);
    if (values.begin() != at) ++moves;
    at = values.begin();
  }
  ASSERT_EQ(values.size(), kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(values[i], i);
  EXPECT_LE(moves, 12) << "4096 values from a first room of 4 take 11 doublings";
  EXPECT_EQ(arena.failure(), nullptr);
}

// Room taken at the end is counted at once: an empty list gets exactly
// what it asks, a longer one grows geometrically one slot at a time, and a
// refusal changes nothing.
TEST(VecTest, RoomAtTheEndIsCountedAndGrowsLikePush) {
  Arena arena;
  Vec<std::uint32_t> values(arena);
  std::uint32_t* first = values.grow_by(3);
  ASSERT_NE(first, nullptr);
  for (std::uint32_t i = 0; i < 3; ++i) first[i] = i;
  EXPECT_EQ(values.size(), 3u);
  int moves = 0;
  const std::uint32_t* at = values.begin();
  for (std::uint32_t i = 3; i < 4096; ++i) {
    std::uint32_t* slot = values.grow_by(1);
    ASSERT_NE(slot, nullptr);
    *slot = i;
    if (values.begin() != at) ++moves;
    at = values.begin();
  }
  ASSERT_EQ(values.size(), 4096u);
  for (std::uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(values[i], i);
  EXPECT_LE(moves, 12) << "4096 values from a first room of 3 take 11 doublings";
  EXPECT_EQ(values.grow_by(0), values.end());
  EXPECT_EQ(values.grow_by(std::size_t{UINT32_MAX}), nullptr);
  EXPECT_STREQ(arena.failure(), "out of memory");
  EXPECT_EQ(values.size(), 4096u);
  EXPECT_EQ(values[4095], 4095u);
  EXPECT_EQ(Vec<int>().grow_by(1), nullptr);
}

// Without an arena there is nowhere to put values: a push is dropped.
TEST(VecTest, AListWithoutArenaStaysEmpty) {
  Vec<int> values;
  values.push(1);
  values.reserve(8);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(values.arena(), nullptr);
  TokenStream stream;
  stream.push(Ident("x"));
  EXPECT_TRUE(stream.empty());
}

TEST(VecTest, CloneAppendAndMove) {
  Arena arena;
  Vec<int> a(arena);
  for (int i = 0; i < 5; ++i) a.push(i);
  Vec<int> b = a.clone();
  b.push(5);
  b[0] = 100;
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], 0) << "a clone has values of its own";
  a.append(b);
  EXPECT_EQ(std::vector<int>(a.begin(), a.end()),
            (std::vector<int>{0, 1, 2, 3, 4, 100, 1, 2, 3, 4, 5}));
  a.append(Vec<int>());
  EXPECT_EQ(a.size(), 11u);

  Vec<int> moved_to = moved(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(moved_to.size(), 11u);
  EXPECT_EQ(moved_to.arena(), &arena);
  a = moved(moved_to);
  EXPECT_EQ(a.size(), 11u);
  EXPECT_TRUE(moved_to.empty());
  EXPECT_TRUE(Vec<int>().clone().empty());
}

TEST(ConcatTest, JoinsThePartsInTheArena) {
  alignas(Arena::kAlign) char room[32];
  Arena arena(room, sizeof room);
  const Str parts[] = {"ab", "", "cde", "f"};
  const Str joined = concat(arena, parts, 4);
  EXPECT_TRUE(joined == Str("abcdef"));
  EXPECT_EQ(joined.ptr, room);
  EXPECT_TRUE(concat(arena, parts, 0).empty());
  // Longer than the room: from the heap, whole.
  const Str many[] = {Str("0123456789"), Str("0123456789"), Str("0123456789"), Str("0123456789")};
  EXPECT_EQ(concat(arena, many, 4).len, 40u);
}

TEST(StrTest, ComparesBytes) {
  EXPECT_TRUE(Str("abc") == Str("abc"));
  EXPECT_FALSE(Str("abc") == Str("abd"));
  EXPECT_FALSE(Str("ab") == Str("abc"));
  EXPECT_TRUE(Str() == Str(""));
}

}  // namespace
}  // namespace vandrel::model
