#include "abi_ops.hpp"

#include "abi_codes.hpp"

namespace pm::abi {

namespace {

class Serializer {
 public:
  Serializer(const TokenSource& source, uint32_t handles, Vec<VandrelOp>& ops)
      : source_(source), handles_(handles), ops_(ops), arena_(*ops.arena()) {}

  // Writes the operations for `result` in one pass; an answer the host
  // would refuse fails the call instead.
  void run(const TokenStream& result) {
    // Room for what a rewrite writes (its input runs and the tokens of the
    // new body), whatever the item's size; a longer answer grows it.
    ops_.reserve(kUsualOps);
    // One bit per handle, and never an empty request: an arena without room
    // of its own answers null to that.
    const size_t bytes = size_t{handles_} / 8 + 1;
    sent_ = static_cast<uint8_t*>(arena_.allocate(bytes));
    if (sent_ == nullptr) return;
    pm::fill_bytes(sent_, 0, bytes);
    stream(result);
  }

 private:
  static constexpr size_t kUsualOps = 24;

  bool is_input(const TokenTree& tree) const { return tree.source() == &source_; }

  // Input trees go as runs: the longest stretch of input trees whose
  // handles follow each other is found first and written as one operation.
  // The item's trees mostly come back as one such stretch, so the loop over
  // it reads two fields of each tree and nothing else.
  void stream(const TokenStream& stream) {
    const TokenTree* at = stream.begin();
    const TokenTree* const end = stream.end();
    while (at != end) {
      if (!is_input(*at)) {
        made(*at);
        ++at;
        continue;
      }
      const uint32_t first = at->handle();
      const TokenTree* next = at + 1;
      uint32_t handle = first + 1;
      while (next != end && next->is_input(&source_, handle)) {
        ++next;
        ++handle;
      }
      const auto len = static_cast<size_t>(next - at);
      inputs(first, len);
      at = next;
    }
  }

  // A token the logic made, described field by field.
  void made(const TokenTree& tree) {
    switch (tree.kind()) {
      case TokenKind::Group: {
        const Group& group = *tree.group();
        const TokenStream* inner = group.contents();
        VandrelOp& open = push(VANDREL_OP_OPEN, group.span());
        open.delimiter = delimiter_code(group.delimiter());
        open.len = inner != nullptr ? inner->size() : 0;
        if (inner != nullptr) stream(*inner);
        push(VANDREL_OP_CLOSE, group.span());
        break;
      }
      case TokenKind::Ident: {
        const Str text = tree.ident()->text();
        if (text.starts_with("r#")) {
          arena_.fail("the logic made a raw identifier");
          return;
        }
        set_text(push(VANDREL_OP_IDENT, tree.span()), text);
        break;
      }
      case TokenKind::Punct: {
        const Punct& punct = *tree.punct();
        VandrelOp& op = push(VANDREL_OP_PUNCT, punct.span());
        op.ch = static_cast<uint8_t>(punct.as_char());
        op.spacing = spacing_code(punct.spacing());
        break;
      }
      case TokenKind::Literal: {
        const Literal& literal = *tree.literal();
        if (!literal.is_made_string()) {
          arena_.fail("the logic made a literal that is not a string literal");
          return;
        }
        set_text(push(VANDREL_OP_STRING, literal.span()), literal.text());
        break;
      }
    }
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
    if (!ops_.empty()) {
      VandrelOp& prev = ops_.back();
      if (prev.kind == VANDREL_OP_INPUT && prev.handle + prev.len == first) {
        prev.len += len;
        return;
      }
    }
    VandrelOp& op = push(VANDREL_OP_INPUT, Span::call_site());
    op.handle = static_cast<uint32_t>(first);
    op.len = len;
  }

  // Marks the handles [from, to) as gone back: false if one of them had
  // gone already. Whole bytes at a time inside a long run.
  bool mark_sent(size_t from, size_t to) {
    size_t handle = from;
    for (; handle < to && handle % 8 != 0; ++handle) {
      if (!mark_one(handle)) return false;
    }
    for (; to - handle >= 8; handle += 8) {
      uint8_t& sent = sent_[handle / 8];
      if (sent != 0) return false;
      sent = 0xff;
    }
    for (; handle < to; ++handle) {
      if (!mark_one(handle)) return false;
    }
    return true;
  }

  bool mark_one(size_t handle) {
    uint8_t& sent = sent_[handle / 8];
    const auto bit = static_cast<uint8_t>(1u << (handle % 8));
    if ((sent & bit) != 0) return false;
    sent |= bit;
    return true;
  }

  // The new operation; when memory ran out, a scratch one that goes nowhere.
  VandrelOp& push(uint8_t kind, Span span) {
    VandrelOp* op = ops_.grow_by(1);
    if (op == nullptr) op = &scratch_;
    *op = VandrelOp{};
    op->kind = kind;
    op->span = span.raw();
    return *op;
  }

  static void set_text(VandrelOp& op, Str text) {
    op.text = text.ptr;
    op.len = text.len;
  }

  const TokenSource& source_;
  uint32_t handles_;
  Vec<VandrelOp>& ops_;
  Arena& arena_;
  // By handle, one bit each: whether the tree has gone back already.
  uint8_t* sent_ = nullptr;
  VandrelOp scratch_{};
};

}  // namespace

void write_ops(const TokenSource& source, uint32_t handles, const TokenStream& result,
               Vec<VandrelOp>& ops) {
  Serializer(source, handles, ops).run(result);
}

}  // namespace pm::abi
