#include "abi_ops.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "abi_codes.hpp"

namespace pm::abi {

namespace {

// A count per handle, on the stack for the few handles of a usual call.
class UseCounts {
 public:
  UseCounts() = default;
  UseCounts(const UseCounts&) = delete;
  UseCounts& operator=(const UseCounts&) = delete;

  // Zero counts for handles 0 to `handles` - 1.
  void reset(std::uint32_t handles) {
    if (handles > kInline) {
      spill_.assign(handles, 0);
      counts_ = spill_.data();
    } else {
      std::fill_n(inline_, handles, 0);
      counts_ = inline_;
    }
  }

  std::uint32_t& operator[](std::uint32_t handle) { return counts_[handle]; }

 private:
  static constexpr std::uint32_t kInline = 64;
  std::uint32_t inline_[kInline];
  std::vector<std::uint32_t> spill_;
  std::uint32_t* counts_ = inline_;
};

class Serializer {
 public:
  Serializer(const TokenSource& source, std::uint32_t handles, std::vector<VandrelOp>& ops)
      : source_(source), handles_(handles), ops_(ops) {}

  // Writes the operations for `result`. The logic sends each input tree back
  // at most once, so the first pass takes every use to be the last and lets
  // neighbouring handles form runs; should a tree come back twice after all,
  // the operations are written again with every tree's uses counted.
  void run(const TokenStream& result) {
    ops_.reserve(result.size() + kMadeTokens);
    uses_.reset(handles_);
    stream(result);
    if (!repeated_) return;
    ops_.clear();
    uses_.reset(handles_);
    count(result);
    counted_ = true;
    stream(result);
  }

 private:
  // Room for the tokens an expansion makes, beside the trees it sends back.
  static constexpr std::size_t kMadeTokens = 24;

  void count(const TokenStream& stream) {
    for (const TokenTree& tree : stream) {
      if (tree.origin().source == &source_) {
        ++uses_[tree.origin().handle];
      } else if (const Group* group = tree.group()) {
        if (const TokenStream* inner = group->contents()) count(*inner);
      }
    }
  }

  void stream(const TokenStream& stream) {
    for (const TokenTree& tree : stream) {
      const Origin& origin = tree.origin();
      if (origin.source == &source_) {
        input(tree, origin.handle);
      } else {
        made(tree);
      }
    }
  }

  // A token the logic made, described field by field.
  void made(const TokenTree& tree) {
    switch (tree.kind()) {
      case TokenKind::Group: {
        // A group made here always holds its trees, which the output keeps
        // alive, texts included.
        const Group& group = *tree.group();
        const TokenStream* inner = group.contents();
        VandrelOp& open = push(VANDREL_OP_OPEN, group.span());
        open.delimiter = abi::delimiter_code(group.delimiter());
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
        op.ch = static_cast<std::uint8_t>(punct.as_char());
        op.spacing = abi::spacing_code(punct.spacing());
        break;
      }
      case TokenKind::Literal: {
        const Literal& literal = *tree.literal();
        if (const std::string* value = literal.string_value()) {
          set_text(push(VANDREL_OP_STRING, literal.span()), *value);
        } else {
          set_text(push(VANDREL_OP_LITERAL, literal.span()), literal.text());
        }
        break;
      }
    }
  }

  // An input tree used once joins the run before it when their handles
  // follow each other; any other goes on its own.
  void input(const TokenTree& tree, std::uint32_t handle) {
    if (handle >= handles_) {
      throw HostFailure("the logic returned a token the compiler never handed over");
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

  VandrelOp& push(std::uint8_t kind, Span span) {
    VandrelOp op{};
    op.kind = kind;
    op.span = span.raw();
    return ops_.emplace_back(op);
  }

  static void set_text(VandrelOp& op, std::string_view text) {
    op.text = text.data();
    op.len = text.size();
  }

  const TokenSource& source_;
  std::uint32_t handles_;
  std::vector<VandrelOp>& ops_;
  // By handle: sends so far, or, once counted, the sends still to come.
  UseCounts uses_;
  bool repeated_ = false;
  bool counted_ = false;
};

}  // namespace

void write_ops(const TokenSource& source, std::uint32_t handles, const TokenStream& result,
               std::vector<VandrelOp>& ops) {
  Serializer(source, handles, ops).run(result);
}

}  // namespace pm::abi
