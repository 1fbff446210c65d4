// The item splitter: cuts the item that carries the attribute into its
// outer attributes, its signature and its body, the first brace group at
// the top level. It knows nothing else of the grammar.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "token.hpp"

namespace vandrel {

// A forward-only cursor over the top-level trees of one stream, with one
// tree of look-ahead.
class TokenCursor {
 public:
  explicit TokenCursor(pm::TokenStream stream)
      : trees_(stream.take_trees()) {}

  // The next tree without taking it; null at the end.
  const pm::TokenTree* peek() const {
    return next_ < trees_.size() ? &trees_[next_] : nullptr;
  }
  // How many trees are left to take.
  std::size_t remaining() const { return trees_.size() - next_; }
  // Takes the next tree; empty at the end.
  std::optional<pm::TokenTree> take() {
    if (next_ >= trees_.size()) return std::nullopt;
    return std::move(trees_[next_++]);
  }

 private:
  std::vector<pm::TokenTree> trees_;
  std::size_t next_ = 0;
};

// One outer attribute `#[...]`, exactly as it stood in the item.
struct Attribute {
  Attribute(pm::TokenTree pound_token, pm::TokenTree bracket_group, std::optional<pm::Ident> first)
      : pound(std::move(pound_token)), group(std::move(bracket_group)), path(std::move(first)) {}

  pm::TokenTree pound;              // the `#` punct
  pm::TokenTree group;              // the bracket group after it
  std::optional<pm::Ident> path;    // the first tree inside, when an ident

  // Whether `path` is present and its written form equals `name`.
  bool path_is_ident(std::string_view name) const {
    return path.has_value() && *path == name;
  }
  // Appends `pound`, then `group`, unchanged.
  void emit_tokens(pm::TokenStream& out) const& {
    out.push(pound);
    out.push(group);
  }
  // The same for an attribute that is done with: its trees move over.
  void emit_tokens(pm::TokenStream& out) && {
    out.push(std::move(pound));
    out.push(std::move(group));
  }
};

struct ParsedItem {
  std::vector<Attribute> attrs;
  std::vector<pm::TokenTree> signature;
  pm::TokenTree body;  // always a brace group
};

Result<ParsedItem> parse_input(pm::TokenStream item);
Result<std::optional<Attribute>> parse_next_attr(TokenCursor& cursor);
std::vector<pm::TokenTree> parse_signature(TokenCursor& cursor);

}  // namespace vandrel
