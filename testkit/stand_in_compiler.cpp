/*
 * Plays the compiler's half of the C ABI for an expansion of two token streams. The constructor
 * lays the input trees out flat; expand then runs the expansion, answers its text and contents
 * callbacks from that layout, rebuilds trees from the returned operations and frees the output.
 * Handles index a table that grows as runs are handed over, so a tree can be named only after its
 * run went out. Breaches of the protocol end up as a fault in the answer, and a planned misstep
 * can make one callback fail or claim an oversized length.
 */
#include "stand_in_compiler.hpp"

#include <string_view>
#include <utility>

#include "abi.hpp"
#include "group_trees.hpp"
#include "unicode.hpp"

namespace vandrel::testkit {

namespace {

// A text the answer borrows from the output, kept in `arena` once the
// output is freed.
model::Str keep(model::Arena& arena, const char* ptr, std::size_t len) {
  // This view still points into the output; the concat of a single piece serves as the copy.
  const model::Str text(ptr, len);
  return model::concat(arena, &text, 1);
}

// Whether `text` is well-formed UTF-8 and, when `ident`, a plain
// identifier: `_` or a letter, then letters, digits and `_`.
bool well_formed(std::string_view text, bool ident) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    // The byte length of the character at i, or 0 when the bytes there are malformed.
    const std::size_t n = unicode::decode_utf8(text, i, cp);
    if (n == 0) return false;
    if (ident && !(i == 0 ? unicode::is_id_start(cp) : unicode::is_id_continue(cp))) {
      return false;
    }
    i += n;
  }
  // Empty text gets here untested, so a caller that wants an identifier must refuse it separately.
  return true;
}

// The model's delimiters and spacings as the C ABI writes them, read and
// written here as the compiler's half does, from its own tables.
std::uint8_t delimiter_code(model::Delimiter delimiter) {
  switch (delimiter) {
    case model::Delimiter::Parenthesis: return VANDREL_DELIM_PARENTHESIS;
    case model::Delimiter::Brace: return VANDREL_DELIM_BRACE;
    case model::Delimiter::Bracket: return VANDREL_DELIM_BRACKET;
    case model::Delimiter::None: break;
  }
  return VANDREL_DELIM_NONE;
}

// False for a code that names no delimiter.
bool delimiter_from_code(std::uint8_t code, model::Delimiter* delimiter) {
  switch (code) {
    case VANDREL_DELIM_PARENTHESIS: *delimiter = model::Delimiter::Parenthesis; return true;
    case VANDREL_DELIM_BRACE: *delimiter = model::Delimiter::Brace; return true;
    case VANDREL_DELIM_BRACKET: *delimiter = model::Delimiter::Bracket; return true;
    case VANDREL_DELIM_NONE: *delimiter = model::Delimiter::None; return true;
    default: return false;
  }
}

std::uint8_t spacing_code(model::Spacing spacing) {
  return spacing == model::Spacing::Joint ? VANDREL_SPACING_JOINT : VANDREL_SPACING_ALONE;
}

// The caller has refused any other code.
model::Spacing spacing_from_code(std::uint8_t code) {
  return code == VANDREL_SPACING_JOINT ? model::Spacing::Joint : model::Spacing::Alone;
}

}  // namespace

// Fields that do not apply to the tree's kind stay zero. An identifier's text and a group's
// contents are not included: the expansion asks for them through the callbacks.
VandrelTree describe(const model::TokenTree& tree) {
  VandrelTree d{};
  if (const model::Group* group = tree.group()) {
    d.kind = VANDREL_TREE_GROUP;
    d.delimiter = delimiter_code(group->delimiter());
  } else if (const model::Punct* punct = tree.punct()) {
    d.kind = VANDREL_TREE_PUNCT;
    d.spacing = spacing_code(punct->spacing());
    d.ch = static_cast<std::uint8_t>(punct->as_char());
  } else {
    d.kind = tree.ident() != nullptr ? VANDREL_TREE_IDENT : VANDREL_TREE_LITERAL;
  }
  return d;
}

// Flattens the input into nodes_: the arguments, then the item, then the contents of groups. For
// arguments `a (b)` and item `c` the nodes are a, the group, c, b, and the group gets first 3 and
// len 1. call relies on this order to find both top-level runs. host_ carries this object's
// address, so the object must stay where it was built.
StandInCompiler::StandInCompiler(const model::TokenStream& args, const model::TokenStream& item)
    : host_{this, &StandInCompiler::text_cb, &StandInCompiler::contents_cb} {
  args_len_ = static_cast<std::uint32_t>(args.size());
  item_len_ = static_cast<std::uint32_t>(item.size());
  for (const model::TokenTree& tree : args) add(tree);
  for (const model::TokenTree& tree : item) add(tree);
  // Breadth first: each group's trees are appended as one run, after every
  // run before them, so the walk needs no recursion.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const model::Group* group = nodes_[i].tree.group();
    if (group == nullptr) continue;
    const auto first = static_cast<std::uint32_t>(nodes_.size());
    model::TokenStream copy;
    for (const model::TokenTree& tree : inner_trees(*group, copy)) add(tree);
    // Indexed afresh, because add may have moved the nodes while it appended the run.
    nodes_[i].first = first;
    nodes_[i].len = static_cast<std::uint32_t>(nodes_.size()) - first;
  }
  // Room for one handle per node. Asking again for the same group gives its trees new handles, so
  // the table can outgrow this.
  node_of_.reserve(nodes_.size());
}

// nodes_ and descriptions_ grow together here, so one index serves both. first and len stay 0
// until the constructor reaches the node and finds a group.
void StandInCompiler::add(const model::TokenTree& tree) {
  const model::Str text = tree.ident() != nullptr ? tree.ident()->text() : model::Str();
  nodes_.push_back(Node{tree, text, 0, 0});
  descriptions_.push_back(describe(tree));
}

// A run's descriptions go out in one table, as the Rust entry hands them:
// valid until the next callback, which first spoils what the table held, so
// that C++ reading a run late reads trees of no kind.
VandrelTrees StandInCompiler::hand_over(std::uint32_t first, std::uint32_t len) {
  // Handles are numbered in the order trees go out: with three argument trees and two item trees,
  // the arguments get 0 to 2 and the item 3 and 4.
  const auto handle = static_cast<std::uint32_t>(node_of_.size());
  for (std::uint32_t i = 0; i < len; ++i) node_of_.push_back(first + i);
  const std::size_t start = handed_.size();
  handed_.insert(handed_.end(), descriptions_.begin() + first, descriptions_.begin() + first + len);
  return VandrelTrees{handed_.data() + start, len, handle};
}

void StandInCompiler::spoil_handed() {
  // Marked before clearing, since the loop visits only elements still in the vector; clear keeps
  // the buffer allocated.
  for (VandrelTree& tree : handed_) tree.kind = 0xEE;
  handed_.clear();
}

// Resets what an earlier call recorded and numbers handles from 0 again, so one object can expand
// the same input repeatedly. The nodes and their descriptions stay as the constructor built them.
void StandInCompiler::call(VandrelOutput& out, std::size_t heap_budget) {
  callbacks_ = 0;
  failed_ = false;
  after_failure_ = 0;
  fault_.clear();
  texts_asked_.clear();
  contents_asked_.clear();
  node_of_.clear();
  handed_.clear();
  // Both runs at once, so that the second does not move the first.
  handed_.reserve(std::size_t{args_len_} + item_len_);
  const VandrelTrees args = hand_over(0, args_len_);
  const VandrelTrees item = hand_over(args_len_, item_len_);
  out = VandrelOutput{};
  if (heap_budget == model::Arena::kUnlimited) {
    vandrel_expand(&host_, args, item, &out);
  } else {
    boundary::expand_with_budget(&host_, args, item, &out, heap_budget);
  }
}

// The order matters: replay copies the texts it keeps while the output still owns them, and only
// then is the output freed. A fault found by replay takes precedence over one recorded by a
// callback or by the check after the free.
StandInCompiler::Answer StandInCompiler::expand(std::size_t heap_budget) {
  VandrelOutput out{};
  call(out, heap_budget);
  Answer answer = replay(out);
  vandrel_output_free(&out);
  if (out.owner != nullptr || out.ops != nullptr || out.failure != nullptr) {
    record("vandrel_output_free left the output set");
  }
  if (answer.fault.empty()) answer.fault = fault_;
  return answer;
}

const StandInCompiler::Misstep* StandInCompiler::turn() {
  if (failed_) ++after_failure_;
  // The count is compared before it is raised, so a misstep_at_ of 2 strikes the third callback.
  return callbacks_++ == misstep_at_ ? &misstep_ : nullptr;
}

// Keeps the first fault and drops later ones.
void StandInCompiler::record(std::string why) {
  if (fault_.empty()) fault_ = std::move(why);
}

// Maps a handle to its node through node_of_. A handle outside the table is recorded as a fault
// and gives null, which the callbacks turn into a refusal.
const StandInCompiler::Node* StandInCompiler::node(std::uint32_t handle, const char* what) {
  if (handle < node_of_.size()) return &nodes_[node_of_[handle]];
  record(std::string(what) + " of a handle never handed over");
  return nullptr;
}

int StandInCompiler::text_cb(void* ctx, std::uint32_t handle, const char** ptr, std::size_t* len) {
  auto& self = *static_cast<StandInCompiler*>(ctx);
  self.spoil_handed();
  // Logged before any check, so the list also holds handles that are then refused.
  self.texts_asked_.push_back(handle);
  const Misstep* misstep = self.turn();
  // Comes before the handle checks, so a planned failure does not record a fault about the handle.
  if (misstep != nullptr && *misstep == Misstep::Fail) return self.refuse();
  const Node* node = self.node(handle, "text");
  if (node == nullptr) return self.refuse();
  if (node->tree.ident() == nullptr) {
    self.record("text of a tree that is no identifier");
    return self.refuse();
  }
  *ptr = node->text.ptr;
  *len = node->text.len;
  // Only the bytes the node has exist: a claim past them must never be read.
  if (misstep != nullptr && *misstep == Misstep::HugeText) *len = self.claimed_len_;
  return 0;
}

int StandInCompiler::contents_cb(void* ctx, std::uint32_t handle, VandrelTrees* out) {
  auto& self = *static_cast<StandInCompiler*>(ctx);
  self.spoil_handed();
  self.contents_asked_.push_back(handle);
  const Misstep* misstep = self.turn();
  if (misstep != nullptr && *misstep == Misstep::Fail) return self.refuse();
  const Node* node = self.node(handle, "contents");
  if (node == nullptr) return self.refuse();
  if (node->tree.group() == nullptr) {
    self.record("contents of a tree that is no group");
    return self.refuse();
  }
  if (misstep != nullptr && *misstep == Misstep::HugeRun) {
    // One tree more than the handles below kNoHandle number, whatever the
    // width of size_t: refused before any description is read.
    *out = VandrelTrees{self.descriptions_.data(), model::kNoHandle, 0};
    return 0;
  }
  *out = self.hand_over(node->first, node->len);
  return 0;
}

// A span reference is a handle plus one, with the call site set apart: reference 5 means the span
// of handle 4. When nothing is returned, fault has been set.
std::optional<model::Span> StandInCompiler::span(std::uint32_t ref, std::string& fault) const {
  if (ref == VANDREL_SPAN_CALL_SITE) return model::Span::call_site();
  if (ref - 1 < node_of_.size()) return nodes_[node_of_[ref - 1]].tree.span();
  fault = "span of a handle never handed over";
  return std::nullopt;
}

// Rebuilds trees from the flat list of operations, checking each one. The stack has a bottom frame
// for the top level and one frame per open group: OPEN pushes, CLOSE folds the finished stream
// into its parent, and the others add to the innermost stream. The first fault ends the walk and
// leaves the answer's stream unset.
StandInCompiler::Answer StandInCompiler::replay(const VandrelOutput& out) {
  Answer answer;
  answer.arena = std::make_unique<model::Arena>();
  model::Arena& arena = *answer.arena;
  // Both null is as wrong as both set, so a success with no operations still needs a non-null ops.
  if ((out.ops == nullptr) == (out.failure == nullptr)) {
    answer.fault = "the output must set exactly one of ops and failure";
    return answer;
  }
  if (out.failure != nullptr) {
    answer.failure.assign(out.failure, out.failure_len);
    return answer;
  }
  sent_.assign(node_of_.size(), false);
  std::vector<Frame> stack;
  stack.push_back(Frame{model::Delimiter::None, model::Span(), 0, model::TokenStream(arena)});
  std::string& fault = answer.fault;
  for (std::size_t i = 0; i < out.len && fault.empty(); ++i) {
    const VandrelOp& op = out.ops[i];
    if (op.flags != 0) {
      fault = "an operation with flags set";
      break;
    }
    model::TokenStream& into = stack.back().stream;
    if (op.kind == VANDREL_OP_INPUT) {
      const std::size_t handles = node_of_.size();
      // The length is compared with what remains after the handle, so the sum cannot wrap: with 5
      // handles, handle 3 allows a len of 1 or 2. The handle must be tested first, or the
      // subtraction itself could wrap.
      if (op.len == 0 || op.handle >= handles || op.len > handles - op.handle) {
        fault = "an unknown input handle";
      } else if (op.span != VANDREL_SPAN_CALL_SITE) {
        fault = "an input run with a span of its own";
      }
      // The fault test keeps a run that was just refused from being used as indexes.
      for (std::size_t h = op.handle; fault.empty() && h < op.handle + op.len; ++h) {
        if (sent_[h]) {
          fault = "an input tree sent back twice";
          break;
        }
        sent_[h] = true;
        into.push(nodes_[node_of_[h]].tree);
      }
      continue;
    }
    const std::optional<model::Span> at = span(op.span, fault);
    if (!at) break;
    const bool has_text = op.kind == VANDREL_OP_IDENT || op.kind == VANDREL_OP_STRING;
    // A null pointer is accepted with a length of 0; the view below is then made without using the
    // pointer.
    if (has_text && op.text == nullptr && op.len != 0) {
      fault = "a text without its bytes";
      break;
    }
    const std::string_view text =
        has_text && op.len != 0 ? std::string_view(op.text, op.len) : std::string_view();
    switch (op.kind) {
      case VANDREL_OP_OPEN: {
        model::Delimiter delimiter;
        if (delimiter_from_code(op.delimiter, &delimiter)) {
          // op.len is the announced number of direct children, kept until the CLOSE can compare
          // it.
          stack.push_back(Frame{delimiter, *at, op.len, model::TokenStream(arena)});
        } else {
          fault = "a group with an unknown delimiter";
        }
        break;
      }
      case VANDREL_OP_CLOSE: {
        // The bottom frame was made by no OPEN and must stay, as the finished stream is taken from
        // it.
        if (stack.size() == 1) {
          fault = "a close without an open";
          break;
        }
        Frame done = std::move(stack.back());
        stack.pop_back();
        // A nested group counts as one tree: for `(a (b c))` the outer OPEN announces 2 and so
        // does the inner one.
        if (done.stream.size() != done.announced) {
          fault = "an OPEN that announced another number of trees";
          break;
        }
        stack.back().stream.push(model::Group(done.delimiter, std::move(done.stream), done.span));
        break;
      }
      case VANDREL_OP_IDENT:
        // well_formed would pass an empty text, so it is refused here. The `r#` test also comes
        // first, which gives raw identifiers a message of their own.
        if (op.len == 0) {
          fault = "an empty identifier";
        } else if (text.substr(0, 2) == "r#") {
          fault = "a raw identifier";
        } else if (!well_formed(text, true)) {
          fault = "an identifier that is not one";
        } else {
          into.push(model::Ident(keep(arena, op.text, op.len), *at));
        }
        break;
      case VANDREL_OP_PUNCT:
        // The characters the compiler's `Punct::new` accepts.
        if (op.spacing > VANDREL_SPACING_ALONE ||
            std::string_view("=<>!~+-*/%^&|@.,;:#$?'").find(static_cast<char>(op.ch)) ==
                std::string_view::npos) {
          fault = "a malformed punct";
        } else {
          into.push(model::Punct(static_cast<char>(op.ch), spacing_from_code(op.spacing), *at));
        }
        break;
      case VANDREL_OP_STRING:
        if (!well_formed(text, false)) {
          fault = "a string that is not UTF-8";
        } else {
          into.push(model::Literal::string(keep(arena, op.text, op.len), *at));
        }
        break;
      default: fault = "an unknown operation";
    }
  }
  if (fault.empty() && stack.size() != 1) fault = "a group left open";
  // Counts direct trees only, so a group with all its contents adds one.
  if (fault.empty() && stack.back().stream.size() != out.trees) {
    fault = "another number of top-level trees than the output says";
  }
  // The stream's storage is the arena owned by the answer, so the two must be kept together.
  if (fault.empty()) answer.stream = std::move(stack.front().stream);
  return answer;
}

}  // namespace vandrel::testkit
