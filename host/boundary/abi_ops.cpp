#include "abi_ops.hpp"

#include "abi_codes.hpp"
#include "model_access.hpp"

namespace vandrel::boundary {

using model::Arena;
using model::copy_bytes;
using model::Group;
using model::kSizeMax;
using model::Str;
using model::TokenKind;
using model::TokenSource;
using model::TokenStream;
using model::TokenTree;
using model::Vec;

namespace {

// Bits of one word of the map of handles sent back.
constexpr size_t kWordBits = sizeof(size_t) * 8;
constexpr size_t kAllBits = kSizeMax;

class Serializer {
 public:
  Serializer(const TokenSource& source, uint32_t handles, Vec<VandrelOp>& ops)
      : source_(source), handles_(handles), ops_(ops), arena_(*ops.arena()) {}

  // Writes the operations for `result` in one pass; an answer the compiler
  // would refuse fails the call instead.
  void run(const TokenStream& result) {
    // One bit per handle, in whole words.
    const size_t words = size_t{handles_} / kWordBits + 1;
    sent_ = static_cast<size_t*>(arena_.allocate(words * sizeof(size_t)));
    if (sent_ == nullptr) return;
    for (size_t i = 0; i < words; ++i) sent_[i] = 0;
    first_ = ops_.size();
    if (ops_.begin() == nullptr) {
      // Room for a usual answer, taken at once rather than by growing the
      // list.
      ops_ = Vec<VandrelOp>(arena_, kUsualOps);
      if (VandrelOp* const room = ops_.grow_by(kUsualOps)) {
        next_ = room;
        end_ = room + kUsualOps;
      }
    }
    stream(result);
    // The operations written; the room after them stays unused.
    if (next_ != nullptr) ops_.truncate(static_cast<size_t>(next_ - ops_.begin()));
  }

 private:
  // Room for what a rewrite writes (its input runs and the tokens of the
  // new body, 27 operations for a procedural macro's function, whose body
  // is wrapped), whatever the item's size; a longer answer takes more.
  static constexpr size_t kUsualOps = 32;

  // Input trees go as runs: the longest stretch of input trees whose
  // handles follow each other is found first and written as one operation.
  // The item's trees mostly come back as one such stretch, so the loop over
  // it reads two fields of each tree, four trees to a branch.
  void stream(const TokenStream& stream) {
    const TokenSource* const source = &source_;
    const TokenTree* at = stream.begin();
    const TokenTree* const end = stream.end();
    while (at != end) {
      if (at->source() != source) {
        made(*at);
        ++at;
        continue;
      }
      const uint32_t first = at->handle();
      const TokenTree* next = at + 1;
      uint32_t handle = first + 1;
      while (end - next >= 4 && (ModelAccess::input_mismatch(next[0], source, handle) |
                                 ModelAccess::input_mismatch(next[1], source, handle + 1) |
                                 ModelAccess::input_mismatch(next[2], source, handle + 2) |
                                 ModelAccess::input_mismatch(next[3], source, handle + 3)) == 0) {
        next += 4;
        handle += 4;
      }
      while (next != end && next->is_input(source, handle)) {
        ++next;
        ++handle;
      }
      inputs(first, static_cast<size_t>(next - at));
      at = next;
    }
  }

  // A token the logic made, described field by field: an ident, a punct
  // or a string literal is one operation of a few whole stores, its text
  // read straight from the tree.
  void made(const TokenTree& tree) {
    const uint32_t bits = ModelAccess::bits(tree);
    uint32_t head = VANDREL_OP_STRING;
    Str text;
    switch (static_cast<TokenKind>(bits & 0xff)) {
      case TokenKind::Group: group(*tree.group()); return;
      case TokenKind::Ident:
        // A tree of another source asks its own for the text.
        text = tree.source() == nullptr ? ModelAccess::made_text(tree) : tree.ident()->text();
        if (text.len >= 2 && text.ptr[0] == 'r' && text.ptr[1] == '#') {
          arena_.fail("the logic made a raw identifier");
          return;
        }
        head = VANDREL_OP_IDENT;
        break;
      case TokenKind::Punct:
        // The tree's spacing and character, one byte up: the model's
        // spacings are the C ABI's codes (abi_codes.hpp).
        head = VANDREL_OP_PUNCT | (bits & 0xffff00) << 8;
        break;
      case TokenKind::Literal:
        if (!tree.literal()->is_made_string()) {
          arena_.fail("the logic made a literal that is not a string literal");
          return;
        }
        text = ModelAccess::made_text(tree);
        break;
    }
    VandrelOp* const op = slot();
    write_head(op, head);
    op->handle = 0;
    op->span = tree.span().raw();
    op->text = text.ptr;
    op->len = text.len;
  }

  // A new group: its opening, its trees, its closing. An input group of
  // another source has no trees here to describe: it fails the call.
  void group(const Group& group) {
    if (group.source() != nullptr) {
      arena_.fail("the logic returned a group the compiler never handed over");
      return;
    }
    const TokenStream* inner = group.contents();
    const size_t len = inner != nullptr ? inner->size() : 0;
    const uint32_t span = group.span().raw();
    VandrelOp* op = slot();
    write_head(op, VANDREL_OP_OPEN | uint32_t{delimiter_code(group.delimiter())} << 8);
    op->handle = 0;
    op->span = span;
    op->text = nullptr;
    op->len = len;
    if (len != 0) stream(*inner);
    op = slot();
    write_head(op, VANDREL_OP_CLOSE);
    op->handle = 0;
    op->span = span;
    op->text = nullptr;
    op->len = 0;
  }

  // The first eight bytes of an operation: `head` holds its kind,
  // delimiter, spacing and character from the lowest byte up; the flags
  // and the padding after them are 0. One store.
  static void write_head(VandrelOp* op, uint32_t head) {
#if defined(__GNUC__) || defined(__clang__)
    static_assert(
        __builtin_offsetof(VandrelOp, kind) == 0 && __builtin_offsetof(VandrelOp, delimiter) == 1 &&
        __builtin_offsetof(VandrelOp, spacing) == 2 && __builtin_offsetof(VandrelOp, ch) == 3 &&
        __builtin_offsetof(VandrelOp, flags) == 4 && __builtin_offsetof(VandrelOp, handle) == 8);
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const unsigned long long word = static_cast<unsigned long long>(__builtin_bswap32(head)) << 32;
#else
    const unsigned long long word = head;
#endif
    static_assert(sizeof word == 8);
    copy_bytes(op, &word, sizeof word);
  }

  // The input trees with handles first, first + 1, ... first + len - 1;
  // they join the run before them when their handles follow its own.
  void inputs(size_t first, size_t len) {
    if (first >= handles_ || len > handles_ - first) {
      arena_.fail("the logic returned a token the compiler never handed over");
      return;
    }
    if (!mark_sent(first, first + len)) {
      arena_.fail("the logic returned a token of the compiler twice");
      return;
    }
    if (next_ != nullptr && next_ != ops_.begin() + first_) {
      VandrelOp& prev = next_[-1];
      if (prev.kind == VANDREL_OP_INPUT && prev.handle + prev.len == first) {
        prev.len += len;
        return;
      }
    }
    VandrelOp op{};
    op.kind = VANDREL_OP_INPUT;
    op.handle = static_cast<uint32_t>(first);
    op.span = VANDREL_SPAN_CALL_SITE;
    op.len = len;
    put(op);
  }

  // Marks the handles [from, to) (a run that is not empty) as gone back:
  // false if one of them had gone already. A word of the map at a time.
  bool mark_sent(size_t from, size_t to) {
    size_t word = from / kWordBits;
    const size_t last = (to - 1) / kWordBits;
    size_t mask = kAllBits << (from % kWordBits);
    for (;; ++word) {
      if (word == last) mask &= kAllBits >> (kWordBits - 1 - (to - 1) % kWordBits);
      if ((sent_[word] & mask) != 0) return false;
      sent_[word] |= mask;
      if (word == last) return true;
      mask = kAllBits;
    }
  }

  // Appends `op`; when memory ran out, it goes nowhere.
  void put(const VandrelOp& op) { *slot() = op; }

  // Room for one more operation; when memory ran out, a slot of its own
  // that goes nowhere.
  VandrelOp* slot() {
    if (next_ == end_ && !more_room()) return &sink_;
    return next_++;
  }

  // Room for more operations after those written, taken in chunks that
  // double: the list counts them all until the end of the run. False once
  // memory ran out.
  VANDREL_NOINLINE bool more_room() {
    if (out_of_room_) return false;
    const size_t written =
        next_ != nullptr ? static_cast<size_t>(next_ - ops_.begin()) : ops_.size();
    ops_.truncate(written);
    const size_t chunk = written - first_ < kUsualOps ? kUsualOps : written - first_;
    VandrelOp* room = ops_.grow_by(chunk);
    if (room == nullptr) {
      // Memory ran out: the call is failing, and nothing more is written.
      next_ = end_ = ops_.begin() + written;
      out_of_room_ = true;
      return false;
    }
    next_ = room;
    end_ = room + chunk;
    return true;
  }

  const TokenSource& source_;
  uint32_t handles_;
  Vec<VandrelOp>& ops_;
  Arena& arena_;
  // By handle, one bit each: whether the tree has gone back already.
  size_t* sent_ = nullptr;
  // Where the operations of this answer start in the list, where the next
  // one goes and the end of the room taken for them.
  size_t first_ = 0;
  VandrelOp* next_ = nullptr;
  VandrelOp* end_ = nullptr;
  bool out_of_room_ = false;
  // Where operations go once memory ran out.
  VandrelOp sink_;
};

}  // namespace

void write_ops(const TokenSource& source, uint32_t handles, const TokenStream& result,
               Vec<VandrelOp>& ops) {
  Serializer(source, handles, ops).run(result);
}

}  // namespace vandrel::boundary
