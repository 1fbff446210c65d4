// A C++ side of the C ABI (vandrel_abi.h) that breaks its protocol in the
// way the attribute's one argument names, so that each refusal of the Rust
// entry can be tested (cases.rs); `echo` keeps to the protocol and hands
// the item back as it came.
#include <cstdlib>
#include <cstring>

#include "vandrel_abi.h"

namespace {

constexpr VandrelOp op(uint8_t kind) { return VandrelOp{kind, 0, 0, 0, 0, 0, 0, nullptr, 0}; }

constexpr VandrelOp input(uint32_t handle, size_t len) {
  VandrelOp input = op(VANDREL_OP_INPUT);
  input.handle = handle;
  input.len = len;
  return input;
}

constexpr VandrelOp open(uint8_t delimiter) {
  VandrelOp open = op(VANDREL_OP_OPEN);
  open.delimiter = delimiter;
  return open;
}

constexpr VandrelOp comma(uint8_t spacing) {
  VandrelOp comma = op(VANDREL_OP_PUNCT);
  comma.ch = ',';
  comma.spacing = spacing;
  return comma;
}

constexpr VandrelOp ident(const char* text, size_t len) {
  VandrelOp ident = op(VANDREL_OP_IDENT);
  ident.text = text;
  ident.len = len;
  return ident;
}

void fail(VandrelOutput* out, const char* why) {
  std::free(out->owner);
  *out = VandrelOutput{};
  out->failure = why;
  out->failure_len = std::strlen(why);
}

}  // namespace

extern "C" void vandrel_expand(const VandrelCallbacks* callbacks, VandrelTrees args,
                               VandrelTrees item, VandrelOutput* out) {
  *out = VandrelOutput{};
  const char* fault = nullptr;
  size_t len = 0;
  if (args.len != 1 || args.trees[0].kind != VANDREL_TREE_IDENT ||
      callbacks->text(callbacks->ctx, args.first, &fault, &len) != 0) {
    return fail(out, "the test answer takes the name of one fault");
  }
  if (item.len < 2) return fail(out, "the test answer takes an item of two trees or more");
  auto is = [&](const char* name) {
    return std::strlen(name) == len && std::memcmp(fault, name, len) == 0;
  };
  const uint32_t first = item.first;
  const auto past = static_cast<uint32_t>(item.first + item.len);  // the first handle not given

  auto* ops = static_cast<VandrelOp*>(std::calloc(4, sizeof(VandrelOp)));
  if (ops == nullptr) return fail(out, "out of memory");
  out->owner = ops;
  size_t n = 0;
  if (is("echo")) {
    ops[n++] = input(first, item.len);
  } else if (is("unknown_handle")) {
    ops[n++] = input(past, 1);
  } else if (is("run_past_the_end")) {
    ops[n++] = input(first, item.len + 1);
  } else if (is("empty_run")) {
    ops[n++] = input(first, 0);
  } else if (is("left_open")) {
    ops[n++] = open(VANDREL_DELIM_BRACE);
  } else if (is("stray_close")) {
    ops[n++] = op(VANDREL_OP_CLOSE);
  } else if (is("flags")) {
    ops[n] = comma(VANDREL_SPACING_ALONE);
    ops[n++].flags = 1;
  } else if (is("unknown_delimiter")) {
    ops[n++] = open(VANDREL_DELIM_NONE + 1);
    ops[n++] = op(VANDREL_OP_CLOSE);
  } else if (is("unknown_spacing")) {
    ops[n++] = comma(VANDREL_SPACING_ALONE + 1);
  } else if (is("unknown_operation")) {
    ops[n++] = op(VANDREL_OP_STRING + 1);
  } else if (is("overlapping_runs")) {
    ops[n++] = input(first, 2);
    ops[n++] = input(first + 1, 1);
  } else if (is("twice_out_of_order")) {
    // The second run comes before the first, and the third overlaps the
    // first, not the second.
    ops[n++] = input(first + 1, 1);
    ops[n++] = input(first, 1);
    ops[n++] = input(first + 1, 1);
  } else if (is("not_utf8")) {
    ops[n++] = ident("\xff", 1);
  } else if (is("null_text")) {
    ops[n++] = ident(nullptr, 1);
  } else if (is("unknown_span")) {
    ops[n] = comma(VANDREL_SPACING_ALONE);
    ops[n++].span = 1 + past;
  } else if (is("no_answer")) {
    std::free(ops);
    *out = VandrelOutput{};
    return;
  } else if (is("failure")) {
    return fail(out, "the call failed as the test asked");
  } else if (is("text_of_group")) {
    // The item's last tree is its body.
    if (callbacks->text(callbacks->ctx, past - 1, &fault, &len) != 0)
      return fail(out, "the text callback failed");
  } else if (is("contents_of_ident")) {
    VandrelTrees contents{};
    if (callbacks->contents(callbacks->ctx, first, &contents) != 0)
      return fail(out, "the contents callback failed");
  } else if (is("text_of_unknown_handle")) {
    if (callbacks->text(callbacks->ctx, past + 1000, &fault, &len) != 0)
      return fail(out, "the text callback failed");
  } else {
    return fail(out, "the test answer knows no such fault");
  }
  out->ops = ops;
  out->len = n;
  out->trees = n;
}

extern "C" void vandrel_output_free(VandrelOutput* out) {
  std::free(out->owner);
  *out = VandrelOutput{};
}
