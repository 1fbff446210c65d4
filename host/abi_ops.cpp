#include "abi_ops.hpp"

#include "abi_codes.hpp"

namespace pm::abi {

namespace {

class Serializer {
 public:
  Serializer(const TokenSource& source, uint32_t handles, Vec<VandrelOp>& ops)
      : source_(source), handles_(handles), ops_(ops), arena_(*ops.arena()) {}

  // Writes the operations for `result`. The logic sends each input tree back
  // at most once, so the first pass takes every use to be the last and lets
  // neighbouring handles form runs; should a tree come back twice after all,
  // the operations are written again with every tree's uses counted.
  void run(const TokenStream& result) {
    ops_.reserve(result.size() + kMadeTokens);
    uses_ = static_cast<uint32_t*>(arena_.allocate((size_t{handles_} + 1) * sizeof(uint32_t)));
    if (uses_ == nullptr) return;
    memset(uses_, 0, size_t{handles_} * sizeof(uint32_t));
    stream(result);
    if (!repeated_) return;
    ops_.clear();
    memset(uses_, 0, size_t{handles_} * sizeof(uint32_t));
    count(result);
    counted_ = true;
    stream(result);
  }

 private:
  // Room for the tokens an expansion makes, beside the trees it sends back.
  static constexpr size_t kMadeTokens = 24;

  bool is_input(const TokenTree& tree) const { return tree.source() == &source_; }

  void count(const TokenStream& stream) {
    for (const TokenTree& tree : stream) {
      if (is_input(tree)) {
        if (tree.handle() < handles_) ++uses_[tree.handle()];
      } else if (const Group* group = tree.group()) {
        if (const TokenStream* inner = group->contents()) count(*inner);
      }
    }
  }

  void stream(const TokenStream& stream) {
    for (const TokenTree& tree : stream) {
      if (is_input(tree)) {
        input(tree);
      } else {
        made(tree);
      }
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
      case TokenKind::Ident:
        set_text(push(VANDREL_OP_IDENT, tree.span()), tree.ident()->text());
        break;
      case TokenKind::Punct: {
        const Punct& punct = *tree.punct();
        VandrelOp& op = push(VANDREL_OP_PUNCT, punct.span());
        op.ch = static_cast<uint8_t>(punct.as_char());
        op.spacing = spacing_code(punct.spacing());
        break;
      }
      case TokenKind::Literal: {
        const Literal& literal = *tree.literal();
        const uint8_t kind = literal.is_made_string() ? VANDREL_OP_STRING : VANDREL_OP_LITERAL;
        set_text(push(kind, literal.span()), literal.text());
        break;
      }
    }
  }

  // An input tree used once joins the run before it when their handles
  // follow each other; any other goes on its own.
  void input(const TokenTree& tree) {
    const uint32_t handle = tree.handle();
    if (handle >= handles_) {
      arena_.fail("the logic returned a token the compiler never handed over");
      return;
    }
    bool once = true;
    bool last = true;
    if (counted_) {
      once = uses_[handle] == 1;
      last = --uses_[handle] == 0;
    } else if (uses_[handle]++ != 0) {
      repeated_ = true;
    }
    const bool respanned = tree.base().respanned();
    if (once && !respanned && !ops_.empty()) {
      VandrelOp& prev = ops_.back();
      if (prev.kind == VANDREL_OP_INPUT && prev.flags == VANDREL_FLAG_LAST_USE &&
          prev.handle + prev.len == handle) {
        ++prev.len;
        return;
      }
    }
    VandrelOp& op = push(VANDREL_OP_INPUT, tree.span());
    op.handle = handle;
    op.len = 1;
    if (last) op.flags |= VANDREL_FLAG_LAST_USE;
    if (respanned) {
      op.flags |= VANDREL_FLAG_RESPAN;
    } else {
      op.span = VANDREL_SPAN_CALL_SITE;
    }
  }

  // The new operation; when memory ran out, a scratch one that goes nowhere.
  VandrelOp& push(uint8_t kind, Span span) {
    VandrelOp op{};
    op.kind = kind;
    op.span = span.raw();
    const size_t before = ops_.size();
    ops_.push(op);
    if (ops_.size() == before) {
      scratch_ = op;
      return scratch_;
    }
    return ops_.back();
  }

  static void set_text(VandrelOp& op, Str text) {
    op.text = text.ptr;
    op.len = text.len;
  }

  const TokenSource& source_;
  uint32_t handles_;
  Vec<VandrelOp>& ops_;
  Arena& arena_;
  // By handle: sends so far, or, once counted, the sends still to come.
  uint32_t* uses_ = nullptr;
  VandrelOp scratch_{};
  bool repeated_ = false;
  bool counted_ = false;
};

}  // namespace

void write_ops(const TokenSource& source, uint32_t handles, const TokenStream& result,
               Vec<VandrelOp>& ops) {
  Serializer(source, handles, ops).run(result);
}

}  // namespace pm::abi
