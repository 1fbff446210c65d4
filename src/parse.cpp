#include "parse.hpp"

namespace vandrel::logic {

namespace {

// How many `#` and bracket group pairs the item starts with: room for the
// attributes, taken once (on an item of a million attributes, a list that
// doubles would hold half as much again while it grows).
size_t leading_attributes(const model::TokenStream& item) {
  size_t n = 0;
  while (2 * n + 1 < item.size() && item[2 * n].is_punct('#') &&
         item[2 * n + 1].group(model::Delimiter::Bracket) != nullptr) {
    ++n;
  }
  return n;
}

// The brace group alone inside `tree`, when `tree` is a none-delimited
// group holding nothing else; else null. It lives in the group's arena.
const model::TokenTree* block_inside(const model::TokenTree& tree) {
  const model::Group* group = tree.group(model::Delimiter::None);
  if (group == nullptr) return nullptr;
  const model::TokenStream inner = group->stream();
  if (inner.size() != 1 || inner[0].group(model::Delimiter::Brace) == nullptr) return nullptr;
  return inner.begin();
}

}  // namespace

Result<ParsedItem> parse_input(const model::TokenStream& item) {
  model::Vec<Attribute> attrs(*item.arena(), leading_attributes(item));
  TokenCursor cursor(item);
  for (;;) {
    Result<Optional<Attribute>> attr = parse_next_attr(cursor);
    if (!attr.has_value()) return attr.error();
    if (!attr->has_value()) break;
    attrs.push(**attr);
  }
  const Signature signature = parse_signature(cursor);
  if (signature.body == nullptr) {
    return Error(model::Span::call_site(), "`#[vandrel]` can be applied only to functions");
  }
  // Whatever follows the body is dropped.
  return ParsedItem{model::moved(attrs), signature.trees, *signature.body};
}

Result<Optional<Attribute>> parse_next_attr(TokenCursor& cursor) {
  const model::TokenTree* pound = cursor.peek();
  // Only the character counts: a joint `#` opens an attribute too.
  if (pound == nullptr || !pound->is_punct('#')) return Optional<Attribute>();
  cursor.take();

  const model::TokenTree* group = cursor.peek();
  if (group == nullptr || group->group(model::Delimiter::Bracket) == nullptr) {
    const model::Span span = group != nullptr ? group->span() : model::Span::call_site();
    return Error(span, "expected `[`");
  }
  cursor.take();

  // The path is the first tree inside the brackets, when it is an ident;
  // nothing else inside is read. The tree stays in the call's arena for the
  // whole call.
  const model::TokenTree* first = group->group()->first();
  const model::Ident* path = first != nullptr ? first->ident() : nullptr;
  return Optional<Attribute>(Attribute{pound, group, path});
}

Signature parse_signature(TokenCursor& cursor) {
  const model::TokenTree* const first = cursor.position();
  const model::TokenTree* const end = cursor.end();
  // The trees before `stop` are the signature; the body is the tree at
  // `stop` or the one inside it.
  const auto signature_to = [&](const model::TokenTree* stop, const model::TokenTree* body) {
    cursor.take_until(stop);
    return Signature{model::Slice<model::TokenTree>(first, static_cast<size_t>(stop - first)),
                     body};
  };
  if (first != end) {
    if (const model::TokenTree* block = block_inside(end[-1])) return signature_to(end - 1, block);
  }
  // From the end back: a function's body is its last tree, so this mostly
  // compares one tree.
  const model::TokenTree* at = end;
  while (at != first && at[-1].group(model::Delimiter::Brace) == nullptr) --at;
  if (at == first) return signature_to(end, nullptr);
  return signature_to(at - 1, at - 1);
}

}  // namespace vandrel::logic
