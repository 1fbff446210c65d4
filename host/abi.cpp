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
#include "abi_ops.hpp"
#include "lib.hpp"
#include "token.hpp"

namespace {

using pm::abi::HostFailure;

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
    pm::abi::write_ops(source, source.handles(), output->result, output->ops);
    out->ops = output->ops.data();
    out->len = output->ops.size();
    out->trees = output->result.size();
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
