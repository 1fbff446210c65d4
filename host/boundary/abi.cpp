// The C++ half of the boundary with the Rust entry (vandrel_abi.h): input
// trees come in as descriptions with handles, the attribute runs on them,
// and the result goes back as a flat list of operations.
//
// This code runs inside the compiler's process, possibly on a fresh thread
// per call: all state of a call lives in the block `vandrel_expand`
// allocates for it.

#include "abi.hpp"
#include "abi_codes.hpp"
#include "abi_ops.hpp"
#include "lib.hpp"
#include "model_access.hpp"
#include "token.hpp"
#include "vandrel_abi.h"

namespace vandrel::boundary {

namespace {

// The trees of one call as the compiler handed them over. Texts and contents
// are asked for only when the logic reads them.
class AbiSource {
 public:
  AbiSource(const VandrelCallbacks& callbacks, model::Arena& arena)
      : callbacks_(callbacks),
        source_(ModelAccess::source_with_first(this, &arena, &AbiSource::text, &AbiSource::contents,
                                               &AbiSource::first)) {}
  AbiSource(const AbiSource&) = delete;
  AbiSource& operator=(const AbiSource&) = delete;

  const model::TokenSource& source() const { return source_; }
  model::Arena& arena() const { return *source_.arena; }

  // Input trees for a run of descriptions: handle h gets the span h + 1,
  // which is how operations refer to its span.
  model::TokenStream convert(const VandrelTrees& run) {
    if (!number(run)) return model::TokenStream(arena());
    // Every tree is built in place, in room sized once.
    model::TokenStream out(arena(), run.len);
    auto* const trees = static_cast<model::TokenTree*>(out.grow_by(run.len));
    if (trees == nullptr) return out;
    out.truncate(build(run, trees, run.len));
    return out;
  }

  // The first tree of a run alone, in the arena, or null for an empty run;
  // the other descriptions are read all the same, and their handles count
  // as handed out.
  const model::TokenTree* convert_first(const VandrelTrees& run) {
    if (!number(run) || run.len == 0) return nullptr;
    auto* const tree = static_cast<model::TokenTree*>(arena().allocate(sizeof(model::TokenTree)));
    if (tree == nullptr || build(run, tree, 1) == 0) return nullptr;
    return tree;
  }

  // One more than the highest handle handed out so far.
  uint32_t handles() const { return handles_; }

 private:
  // Any input tree's text may be asked for, though the logic reads only
  // identifiers'; a compiler that answers failure (as it may for anything but an
  // identifier) fails the call.
  static model::Str text(const void* ctx, uint32_t handle) {
    const auto& self = *static_cast<const AbiSource*>(ctx);
    if (self.failed()) return model::Str();
    const char* ptr = nullptr;
    size_t len = 0;
    if (self.callbacks_.text(self.callbacks_.ctx, handle, &ptr, &len) != 0) {
      self.arena().fail("the compiler could not give the text of a token");
      return model::Str();
    }
    return len == 0 ? model::Str() : model::Str(ptr, len);
  }

  static model::TokenStream contents(const void* ctx, uint32_t handle) {
    // The source is the call's own; only the handle counter changes.
    auto& self = *const_cast<AbiSource*>(static_cast<const AbiSource*>(ctx));
    VandrelTrees trees{};
    if (!self.ask_contents(handle, &trees)) return model::TokenStream(self.arena());
    return self.convert(trees);
  }

  static const model::TokenTree* first(const void* ctx, uint32_t handle) {
    auto& self = *const_cast<AbiSource*>(static_cast<const AbiSource*>(ctx));
    VandrelTrees trees{};
    if (!self.ask_contents(handle, &trees)) return nullptr;
    return self.convert_first(trees);
  }

  // Asks the compiler for the contents of group `handle`; false, and the call
  // failed, when it could not answer or the call had failed already.
  bool ask_contents(uint32_t handle, VandrelTrees* trees) {
    if (failed()) return false;
    if (callbacks_.contents(callbacks_.ctx, handle, trees) != 0) {
      arena().fail("the compiler could not give the contents of a group");
      return false;
    }
    return true;
  }

  // Counts the handles of `run` as handed out; false, and the call failed,
  // when they cannot be numbered.
  bool number(const VandrelTrees& run) {
    if (run.len > model::kNoHandle - 1 || run.first > model::kNoHandle - 1 - run.len) {
      arena().fail("the compiler handed over more tokens than can be numbered");
      return false;
    }
    const auto end = static_cast<uint32_t>(run.first + run.len);
    if (end > handles_) handles_ = end;
    return true;
  }

  // Reads every description of `run` and builds the first `wanted` trees
  // at `trees`; how many descriptions were read before one that names no
  // kind or delimiter, which fails the call. The run is read into locals
  // first: the stores of the trees could otherwise alias it.
  VANDREL_NOINLINE size_t build(const VandrelTrees& run, model::TokenTree* trees, size_t wanted) {
    const VandrelTree* const descriptions = run.trees;
    const size_t len = run.len;
    const model::TokenSource* const source = &source_;
    uint32_t handle = run.first;
    size_t i = 0;
    // Each tree is its source, its handle and span, and one word of bits
    // made from the description: six whole stores.
    for (; i < wanted; ++i, ++handle) {
      const VandrelTree& d = descriptions[i];
      // Identifiers and puncts first: most trees are one or the other.
      uint32_t bits;
      if (d.kind == VANDREL_TREE_IDENT) {
        bits = ModelAccess::input_bits(model::TokenKind::Ident, 0, 0);
      } else if (d.kind == VANDREL_TREE_PUNCT) {
        bits = (d.spacing == VANDREL_SPACING_JOINT ? kJointPunct : kAlonePunct) |
               ModelAccess::input_bits(model::TokenKind::Punct, 0, static_cast<char>(d.ch));
      } else if (d.kind == VANDREL_TREE_GROUP) {
        if (d.delimiter > VANDREL_DELIM_NONE) return refuse(i, kUnknownDelimiter);
        // The code is the model's Delimiter (abi_codes.hpp).
        bits = ModelAccess::input_bits(model::TokenKind::Group, d.delimiter, 0);
      } else if (d.kind == VANDREL_TREE_LITERAL) {
        bits = ModelAccess::input_bits(model::TokenKind::Literal, 0, 0);
      } else {
        return refuse(i, kUnknownKind);
      }
      ModelAccess::build_input(trees + i, bits, model::Span::from_raw(handle + 1), source, handle);
    }
    // The descriptions after the trees wanted are read all the same.
    for (; i < len; ++i) {
      const VandrelTree d = descriptions[i];
      if (d.kind > VANDREL_TREE_LITERAL) return refuse(i, kUnknownKind);
      if (d.kind == VANDREL_TREE_GROUP && d.delimiter > VANDREL_DELIM_NONE) {
        return refuse(i, kUnknownDelimiter);
      }
    }
    return len;
  }

  static constexpr uint32_t kJointPunct = ModelAccess::input_bits(
      model::TokenKind::Punct, static_cast<uint8_t>(model::Spacing::Joint), 0);
  static constexpr uint32_t kAlonePunct = ModelAccess::input_bits(
      model::TokenKind::Punct, static_cast<uint8_t>(model::Spacing::Alone), 0);

  static constexpr char kUnknownKind[] = "the compiler described a token of an unknown kind";
  static constexpr char kUnknownDelimiter[] =
      "the compiler described a group with an unknown delimiter";

  VANDREL_COLD size_t refuse(size_t read, const char* why) {
    arena().fail(why);
    return read;
  }

  // Once the call has failed (a callback that could not answer, memory
  // that ran out), the compiler is not called back again: its state may be
  // half written, and the answer is the failure whatever the logic goes on
  // to ask.
  bool failed() const { return arena().failure() != nullptr; }

  const VandrelCallbacks& callbacks_;
  model::TokenSource source_;
  uint32_t handles_ = 0;
};

// Room for what a usual call makes, so that it asks the heap for this
// block only: a signature of a few hundred trees included, whose call
// would otherwise take a block from the heap and then copy its answer out.
constexpr size_t kRoom = 16384;

// Everything one call hands back, in one block: the operations point into
// the arena.
struct CallBlock {
  explicit CallBlock(size_t heap_budget) : arena(room, sizeof room, heap_budget), ops(arena) {}
  alignas(model::Arena::kAlign) char room[kRoom];
  model::Arena arena;
  model::Vec<VandrelOp> ops;
};

// Whether the call's arena outgrew its room: it then holds the item's trees
// in blocks from the heap. The arena takes every allocation after its first
// block from the heap, so the operations, written last, lie in the room only
// if nothing went to the heap.
bool outgrew_room(const CallBlock& call) {
  const char* ops = reinterpret_cast<const char*>(call.ops.begin());
  return ops < call.room || ops >= call.room + sizeof call.room;
}

// Once the answer is written, only its operations and their texts are still
// needed. A call that outgrew its room has them copied into a call of their
// own and is released at once, before the compiler rebuilds the output from
// them: on a huge item, the trees of the call are several times the item's
// size, and the output would be built beside them. When memory runs out
// the call stays as it is.
VANDREL_COLD CallBlock* compact(CallBlock* call, size_t heap_budget) {
  void* block = model::heap_allocate(sizeof(CallBlock));
  if (block == nullptr) return call;
  CallBlock* small = model::construct_at<CallBlock>(block, heap_budget);
  small->ops.reserve(call->ops.size());
  for (const VandrelOp& op : call->ops) {
    VandrelOp copy = op;
    if (op.kind == VANDREL_OP_IDENT || op.kind == VANDREL_OP_STRING) {
      // An empty text needs no bytes, but keeps a pointer that is not null.
      copy.text = "";
      if (op.len != 0) {
        auto* text = static_cast<char*>(small->arena.allocate(op.len));
        if (text == nullptr) break;
        model::copy_bytes(text, op.text, op.len);
        copy.text = text;
      }
    }
    small->ops.push(copy);
  }
  CallBlock* dropped = small;
  if (small->arena.failure() == nullptr && small->ops.size() == call->ops.size()) {
    dropped = call;
    call = small;
  }
  dropped->~CallBlock();
  model::heap_free(dropped);
  return call;
}

constexpr model::Str kFailurePrefix = "#[vandrel] could not expand this item: ";
// For when not even the block of a call can be allocated.
constexpr char kOutOfMemory[] = "#[vandrel] could not expand this item: out of memory";

VANDREL_COLD void set_failure(CallBlock& call, VandrelOutput& out) {
  const char* why = call.arena.failure();
  const model::Str parts[] = {kFailurePrefix, model::Str(why, model::c_length(why))};
  const model::Str failure = model::concat(call.arena, parts, 2);
  out.ops = nullptr;
  out.len = 0;
  out.trees = 0;
  out.failure = failure.empty() ? kOutOfMemory : failure.ptr;
  out.failure_len = failure.empty() ? sizeof kOutOfMemory - 1 : failure.len;
}

// Runs the logic in `call` and writes its answer into `call.ops`; the
// number of top-level trees of the answer, or a failure in the arena.
size_t expand(CallBlock& call, const VandrelCallbacks& callbacks, const VandrelTrees& args,
              const VandrelTrees& item) {
  AbiSource source(callbacks, call.arena);
  model::TokenStream args_stream = source.convert(args);
  model::TokenStream item_stream = source.convert(item);
  if (call.arena.failure() != nullptr) return 0;
  const model::TokenStream result =
      logic::vandrel(model::moved(args_stream), model::moved(item_stream));
  if (call.arena.failure() != nullptr) return 0;
  write_ops(source.source(), source.handles(), result, call.ops);
  return result.size();
}

// What `vandrel_output_free` does.
void free_output(VandrelOutput* out) {
  if (auto* call = static_cast<CallBlock*>(out->owner)) {
    call->~CallBlock();
    model::heap_free(call);
  }
  *out = VandrelOutput{};
}

}  // namespace

void expand_with_budget(const VandrelCallbacks* callbacks, VandrelTrees args, VandrelTrees item,
                        VandrelOutput* out, size_t heap_budget) {
  *out = VandrelOutput{};
  void* block = model::heap_allocate(sizeof(CallBlock));
  if (block == nullptr) {
    out->failure = kOutOfMemory;
    out->failure_len = sizeof kOutOfMemory - 1;
    return;
  }
  CallBlock* call = model::construct_at<CallBlock>(block, heap_budget);
  out->owner = call;
  const size_t trees = expand(*call, *callbacks, args, item);
  if (call->arena.failure() != nullptr) {
    set_failure(*call, *out);
    return;
  }
  if (outgrew_room(*call)) call = compact(call, heap_budget);
  out->owner = call;
  out->ops = call->ops.begin();
  out->len = call->ops.size();
  out->trees = trees;
}

}  // namespace vandrel::boundary

extern "C" void vandrel_expand(const VandrelCallbacks* callbacks, VandrelTrees args,
                               VandrelTrees item, VandrelOutput* out) {
  vandrel::boundary::expand_with_budget(callbacks, args, item, out,
                                        ::vandrel::model::Arena::kUnlimited);
}

extern "C" void vandrel_output_free(VandrelOutput* out) { vandrel::boundary::free_output(out); }
