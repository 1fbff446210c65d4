// The C ABI (vandrel_abi.h) answered without any logic: the compiler is asked
// what any implementation of the attribute must ask, and the answer is the
// rewrite of an item with `allow_not_macro` and no procedural-macro
// attribute whose last tree is the body:
//
//   ATTRS SIGNATURE { ::vandrel2::entry_point(|| BODY, false) }
//
// It measures what the boundary costs on its own; nothing else uses it.
#include <cstdlib>

#include "vandrel_abi.h"

namespace {

constexpr VandrelOp punct(char ch, uint8_t spacing) {
  return VandrelOp{VANDREL_OP_PUNCT, 0, spacing, static_cast<uint8_t>(ch), 0, 0, 0, nullptr, 0};
}
constexpr VandrelOp ident(const char* text, size_t len) {
  return VandrelOp{VANDREL_OP_IDENT, 0, 0, 0, 0, 0, 0, text, len};
}
constexpr VandrelOp open(uint8_t delimiter, size_t trees) {
  return VandrelOp{VANDREL_OP_OPEN, delimiter, 0, 0, 0, 0, 0, nullptr, trees};
}
constexpr VandrelOp close() { return VandrelOp{VANDREL_OP_CLOSE, 0, 0, 0, 0, 0, 0, nullptr, 0}; }
constexpr VandrelOp input(uint32_t handle, size_t len) {
  return VandrelOp{VANDREL_OP_INPUT, 0, 0, 0, 0, handle, 0, nullptr, len};
}

constexpr VandrelOp kHead[] = {
    open(VANDREL_DELIM_BRACE, 6),      punct(':', VANDREL_SPACING_JOINT),
    punct(':', VANDREL_SPACING_ALONE), ident("vandrel2", 8),
    punct(':', VANDREL_SPACING_JOINT), punct(':', VANDREL_SPACING_ALONE),
    ident("entry_point", 11),          open(VANDREL_DELIM_PARENTHESIS, 5),
    punct('|', VANDREL_SPACING_JOINT), punct('|', VANDREL_SPACING_ALONE),
};
constexpr VandrelOp kTail[] = {
    punct(',', VANDREL_SPACING_ALONE),
    ident("false", 5),
    close(),
    close(),
};
constexpr size_t kOps = 1 + sizeof kHead / sizeof kHead[0] + 1 + sizeof kTail / sizeof kTail[0];

constexpr char kFailure[] = "the fixed answer needs an item that ends with its body";

}  // namespace

extern "C" void vandrel_expand(const VandrelCallbacks* callbacks, VandrelTrees args,
                               VandrelTrees item, VandrelOutput* out) {
  *out = VandrelOutput{};
  const char* text = nullptr;
  size_t len = 0;
  for (size_t i = 0; i < args.len; i += 2) {
    if (args.trees[i].kind == VANDREL_TREE_IDENT)
      callbacks->text(callbacks->ctx, args.first + i, &text, &len);
  }
  for (size_t i = 0; i + 1 < item.len; i += 2) {
    if (item.trees[i].kind != VANDREL_TREE_PUNCT || item.trees[i].ch != '#' ||
        item.trees[i + 1].kind != VANDREL_TREE_GROUP) {
      break;
    }
    VandrelTrees inner{};
    callbacks->contents(callbacks->ctx, static_cast<uint32_t>(item.first + i + 1), &inner);
    if (inner.len > 0 && inner.trees[0].kind == VANDREL_TREE_IDENT) {
      callbacks->text(callbacks->ctx, inner.first, &text, &len);
    }
  }
  auto* ops = static_cast<VandrelOp*>(std::malloc(kOps * sizeof(VandrelOp)));
  if (item.len < 2 || ops == nullptr) {
    std::free(ops);
    out->failure = kFailure;
    out->failure_len = sizeof kFailure - 1;
    return;
  }
  size_t n = 0;
  ops[n++] = input(item.first, item.len - 1);
  for (const VandrelOp& op : kHead) ops[n++] = op;
  ops[n++] = input(static_cast<uint32_t>(item.first + item.len - 1), 1);
  for (const VandrelOp& op : kTail) ops[n++] = op;
  out->ops = ops;
  out->len = n;
  out->trees = item.len;  // the run before the body, and the new body
  out->owner = ops;
}

extern "C" void vandrel_output_free(VandrelOutput* out) {
  std::free(out->owner);
  *out = VandrelOutput{};
}
