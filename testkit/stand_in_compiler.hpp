// A stand-in compiler for the C ABI: it plays the compiler's half of
// `vandrel_expand` over any token trees (lexed by the text source or made
// by a test), and replays the operations of the answer into a stream. It
// accepts exactly the protocol of vandrel_abi.h, as the Rust entry does, and
// records anything else as a fault: a text asked for anything but an
// identifier, contents asked for anything but a group; in the answer, an
// operation or flag outside the protocol, a handle it never gave out or one
// sent back twice, an input run with a span, a raw or malformed made
// identifier, a made string that is not UTF-8, unbalanced groups, span
// references it cannot resolve, the tree counts an OPEN announces and the
// output's count of top-level trees.
//
// Everything the callbacks answer with is built when the compiler is made (the
// descriptions of every tree, in runs, and their texts), so that a call
// costs only the crossing and the logic, as with the Rust entry; the
// benchmark drives the compiler through `call`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arena.hpp"
#include "token.hpp"
#include "vandrel_abi.h"

namespace vandrel::testkit {

// A tree described the way the Rust entry describes the trees it hands over.
VandrelTree describe(const model::TokenTree& tree);

class StandInCompiler {
 public:
  struct Answer {
    std::unique_ptr<model::Arena> arena;       // where the replayed stream lives
    std::optional<model::TokenStream> stream;  // the replayed output
    std::string failure;                       // the output's failure text, when it has one
    std::string fault;                         // how the answer broke the protocol, if it did
  };

  // How a callback misbehaves when its turn comes.
  enum class Misstep : std::uint8_t {
    Fail,      // reports failure
    HugeRun,   // contents: claims more trees than any handle can number
    HugeText,  // text: claims a longer text than it has (kHugeText unless said)
  };
  // Past 4 GiB where a length can say so; 3 GiB where size_t has 32 bits.
  static constexpr std::size_t kHugeText =
      SIZE_MAX > UINT32_MAX ? std::size_t{5} << 30 : std::size_t{3} << 30;

  // The trees of `args` and of `item` get handles, the arguments first; a
  // group's trees get theirs when their contents are asked for.
  StandInCompiler(const model::TokenStream& args, const model::TokenStream& item);
  StandInCompiler(const StandInCompiler&) = delete;
  StandInCompiler& operator=(const StandInCompiler&) = delete;

  // Makes callback number `n` of each call (counting from 0) misbehave.
  void misbehave(std::size_t n, Misstep how, std::size_t claimed_len = kHugeText) {
    misstep_at_ = n;
    misstep_ = how;
    claimed_len_ = claimed_len;
  }
  void fail_callback(std::size_t n) { misbehave(n, Misstep::Fail); }

  // What the last call asked: how many callbacks, and the handles whose
  // text and whose contents, in order.
  std::size_t callbacks() const { return callbacks_; }
  // How many callbacks the last call made after one had answered failure
  // (none is the protocol: a failed callback ends the call's questions).
  std::size_t callbacks_after_failure() const { return after_failure_; }
  const std::vector<std::uint32_t>& texts_asked() const { return texts_asked_; }
  const std::vector<std::uint32_t>& contents_asked() const { return contents_asked_; }

  // One call of `vandrel_expand` (with the heap budget, when one is
  // given); the caller frees `out`.
  void call(VandrelOutput& out, std::size_t heap_budget = model::Arena::kUnlimited);
  // One call, its answer replayed and checked; the output is freed.
  Answer expand(std::size_t heap_budget = model::Arena::kUnlimited);
  // Replays `out` as the answer of the last call, checking the protocol.
  Answer replay(const VandrelOutput& out);

 private:
  // One tree as the compiler holds it, by its place in the tables; a group's
  // trees stand at [first, first + len).
  struct Node {
    model::TokenTree tree;
    model::Str text;  // idents: the written form
    std::uint32_t first = 0;
    std::uint32_t len = 0;
  };
  struct Frame {
    model::Delimiter delimiter;
    model::Span span;
    std::size_t announced;  // how many trees the OPEN said it holds
    model::TokenStream stream;
  };

  void add(const model::TokenTree& tree);
  // Hands over the run of nodes [first, first + len) with new handles.
  VandrelTrees hand_over(std::uint32_t first, std::uint32_t len);
  void spoil_handed();
  // Whether this callback misbehaves, and how.
  const Misstep* turn();
  // A callback's answer of failure, recorded as such.
  int refuse() {
    failed_ = true;
    return 1;
  }
  const Node* node(std::uint32_t handle, const char* what);
  void record(std::string why);

  static int text_cb(void* ctx, std::uint32_t handle, const char** ptr, std::size_t* len);
  static int contents_cb(void* ctx, std::uint32_t handle, VandrelTrees* out);

  std::optional<model::Span> span(std::uint32_t ref, std::string& fault) const;

  // Built up front.
  std::vector<Node> nodes_;
  std::vector<VandrelTree> descriptions_;  // by node
  std::uint32_t args_len_ = 0;
  std::uint32_t item_len_ = 0;
  VandrelCallbacks host_;

  // Of one call.
  std::vector<std::uint32_t> node_of_;  // by handle
  // The descriptions handed out, which C++ must read as it gets them.
  std::vector<VandrelTree> handed_;
  std::vector<bool> sent_;  // by handle: whether it went back
  std::vector<std::uint32_t> texts_asked_;
  std::vector<std::uint32_t> contents_asked_;
  std::size_t misstep_at_ = static_cast<std::size_t>(-1);
  Misstep misstep_ = Misstep::Fail;
  std::size_t claimed_len_ = 0;
  std::size_t callbacks_ = 0;
  bool failed_ = false;  // whether a callback of this call answered failure
  std::size_t after_failure_ = 0;
  std::string fault_;
};

}  // namespace vandrel::testkit
