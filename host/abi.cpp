// The C++ half of the boundary with the Rust entry (vandrel_abi.h): input
// trees come in as descriptions with handles, the attribute runs on them,
// and the result goes back as a flat list of operations.
//
// This code runs inside the compiler's process, possibly on a fresh thread
// per call: all state of a call lives on its stack and in its output, and no
// exception leaves `vandrel_expand`.

#include "vandrel_abi.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi_codes.hpp"
#include "lib.hpp"
#include "token.hpp"

namespace {

// Raised when the host cannot answer a callback, or describes a tree that
// makes no sense; it ends the call with its message.
class HostFailure : public std::exception {
 public:
  explicit HostFailure(const char* what) : what_(what) {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;
};

pm::Delimiter delimiter_from(std::uint8_t code) {
  if (std::optional<pm::Delimiter> delimiter = pm::abi::delimiter_from_code(code)) {
    return *delimiter;
  }
  throw HostFailure("the compiler described a group with an unknown delimiter");
}

// The trees of one call as the host handed them over. Texts and contents
// are asked for only when the logic reads them.
class AbiSource final : public pm::TokenSource {
 public:
  explicit AbiSource(const VandrelHost& host) : host_(host) {}

  std::string_view text(std::uint32_t handle) const override {
    const char* ptr = nullptr;
    std::size_t len = 0;
    if (host_.text(host_.ctx, handle, &ptr, &len) != 0) {
      throw HostFailure("the compiler could not give the text of a token");
    }
    return len == 0 ? std::string_view() : std::string_view(ptr, len);
  }

  pm::TokenStream contents(std::uint32_t handle) const override {
    VandrelTrees trees{};
    if (host_.contents(host_.ctx, handle, &trees) != 0) {
      throw HostFailure("the compiler could not give the contents of a group");
    }
    return convert(trees);
  }

  // Input trees for a run of descriptions: handle h gets the span h + 1,
  // which is how operations refer to its span.
  pm::TokenStream convert(const VandrelTrees& run) const {
    if (run.len > pm::kNoHandle - 1 || run.first > pm::kNoHandle - 1 - run.len) {
      throw HostFailure("the compiler handed over more tokens than can be numbered");
    }
    handles_ = std::max(handles_, static_cast<std::uint32_t>(run.first + run.len));
    pm::TokenStream out;
    out.reserve(run.len);
    for (std::size_t i = 0; i < run.len; ++i) {
      const VandrelTree& d = run.trees[i];
      const auto handle = static_cast<std::uint32_t>(run.first + i);
      const pm::Origin origin{this, handle};
      const pm::Span span = pm::Span::from_raw(handle + 1);
      switch (d.kind) {
        case VANDREL_TREE_GROUP:
          out.push(pm::Group::from_source(delimiter_from(d.delimiter), span, origin));
          break;
        case VANDREL_TREE_IDENT:
          out.push(pm::Ident::from_source(span, origin));
          break;
        case VANDREL_TREE_PUNCT: {
          const pm::Spacing spacing =
              d.spacing == VANDREL_SPACING_JOINT ? pm::Spacing::Joint : pm::Spacing::Alone;
          out.push(pm::Punct::from_source(static_cast<char>(d.ch), spacing, span, origin));
          break;
        }
        case VANDREL_TREE_LITERAL:
          out.push(pm::Literal::from_source(span, origin));
          break;
        default:
          throw HostFailure("the compiler described a token of an unknown kind");
      }
    }
    return out;
  }

  // One more than the highest handle handed out so far.
  std::uint32_t handles() const { return handles_; }

 private:
  const VandrelHost& host_;
  mutable std::uint32_t handles_ = 0;
};

// Everything one call hands back; the operations point into `result`, so
// they live exactly as long as it.
struct Output {
  std::vector<VandrelOp> ops;
  pm::TokenStream result;
  std::string failure;
};

class Serializer {
 public:
  Serializer(const AbiSource& source, Output& out) : source_(source), out_(out) {}

  // Writes the operations for `result`. The logic sends each input tree back
  // at most once, so the first pass takes every use to be the last and lets
  // neighbouring handles form runs; should a tree come back twice after all,
  // the operations are written again with every tree's uses counted.
  void run(const pm::TokenStream& result) {
    out_.ops.reserve(result.size() + kMadeTokens);
    uses_.assign(source_.handles(), 0);
    stream(result);
    if (!repeated_) return;
    out_.ops.clear();
    std::fill(uses_.begin(), uses_.end(), 0);
    count(result);
    counted_ = true;
    stream(result);
  }

 private:
  // Room for the tokens an expansion makes, beside the trees it sends back.
  static constexpr std::size_t kMadeTokens = 24;

  void count(const pm::TokenStream& stream) {
    for (const pm::TokenTree& tree : stream) {
      if (tree.origin().source == &source_) {
        ++uses_[tree.origin().handle];
      } else if (const pm::Group* group = tree.group()) {
        if (const pm::TokenStream* inner = group->contents()) count(*inner);
      }
    }
  }

  void stream(const pm::TokenStream& stream) {
    for (const pm::TokenTree& tree : stream) {
      const pm::Origin& origin = tree.origin();
      if (origin.source == &source_) {
        input(tree, origin.handle);
      } else {
        made(tree);
      }
    }
  }

  // A token the logic made, described field by field.
  void made(const pm::TokenTree& tree) {
    switch (tree.kind()) {
      case pm::TokenKind::Group: {
        // A group made here always holds its trees, which the output keeps
        // alive, texts included.
        const pm::Group& group = *tree.group();
        const pm::TokenStream* inner = group.contents();
        VandrelOp& open = push(VANDREL_OP_OPEN, group.span());
        open.delimiter = pm::abi::delimiter_code(group.delimiter());
        open.len = inner != nullptr ? inner->size() : 0;
        if (inner != nullptr) stream(*inner);
        push(VANDREL_OP_CLOSE, group.span());
        break;
      }
      case pm::TokenKind::Ident:
        set_text(push(VANDREL_OP_IDENT, tree.span()), tree.ident()->text());
        break;
      case pm::TokenKind::Punct: {
        const pm::Punct& punct = *tree.punct();
        VandrelOp& op = push(VANDREL_OP_PUNCT, punct.span());
        op.ch = static_cast<std::uint8_t>(punct.as_char());
        op.spacing = pm::abi::spacing_code(punct.spacing());
        break;
      }
      case pm::TokenKind::Literal: {
        const pm::Literal& literal = *tree.literal();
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
  void input(const pm::TokenTree& tree, std::uint32_t handle) {
    if (handle >= uses_.size()) {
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
    if (once && !respanned && !out_.ops.empty()) {
      VandrelOp& prev = out_.ops.back();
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

  VandrelOp& push(std::uint8_t kind, pm::Span span) {
    VandrelOp op{};
    op.kind = kind;
    op.span = span.raw();
    return out_.ops.emplace_back(op);
  }

  static void set_text(VandrelOp& op, std::string_view text) {
    op.text = text.data();
    op.len = text.size();
  }

  const AbiSource& source_;
  Output& out_;
  // By handle: sends so far, or, once counted, the sends still to come.
  std::vector<std::uint32_t> uses_;
  bool repeated_ = false;
  bool counted_ = false;
};

constexpr std::string_view kFailurePrefix = "#[vandrel] could not expand this item: ";
// For when not even a message can be allocated.
constexpr char kOutOfMemory[] = "#[vandrel] could not expand this item: out of memory";

void set_failure(Output& output, VandrelOutput& out, std::string_view what) {
  out.ops = nullptr;
  out.len = 0;
  try {
    output.ops = {};
    output.result = {};
    output.failure.reserve(kFailurePrefix.size() + what.size());
    output.failure.assign(kFailurePrefix);
    output.failure.append(what);
    out.failure = output.failure.data();
    out.failure_len = output.failure.size();
  } catch (...) {
    out.failure = kOutOfMemory;
    out.failure_len = sizeof kOutOfMemory - 1;
  }
}

}  // namespace

extern "C" void vandrel_expand(const VandrelHost* host, VandrelTrees args,
                               VandrelTrees item, VandrelOutput* out) {
  *out = VandrelOutput{};
  Output* output = new (std::nothrow) Output;
  if (output == nullptr) {
    out->failure = kOutOfMemory;
    out->failure_len = sizeof kOutOfMemory - 1;
    return;
  }
  out->owner = output;
  try {
    // The source and the input trees that refer to it end with this block;
    // the output refers to input trees by handle only.
    AbiSource source(*host);
    pm::TokenStream args_stream = source.convert(args);
    pm::TokenStream item_stream = source.convert(item);
    output->result = vandrel::vandrel(std::move(args_stream), std::move(item_stream));
    Serializer(source, *output).run(output->result);
    out->ops = output->ops.data();
    out->len = output->ops.size();
  } catch (const std::bad_alloc&) {
    set_failure(*output, *out, "out of memory");
  } catch (const std::exception& e) {
    set_failure(*output, *out, e.what());
  } catch (...) {
    set_failure(*output, *out, "an unknown C++ exception");
  }
}

extern "C" void vandrel_output_free(VandrelOutput* out) {
  delete static_cast<Output*>(out->owner);
  *out = VandrelOutput{};
}
