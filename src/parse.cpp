#include "parse.hpp"

namespace vandrel {

namespace {

// How many `#` and bracket group pairs the item starts with: room for the
// attributes, taken once (on an item of a million attributes, a list that
// doubles would hold half as much again while it grows).
size_t leading_attributes(const pm::TokenStream& item) {
  size_t n = 0;
  while (2 * n + 1 < item.size() && item[2 * n].is_punct('#') &&
         item[2 * n + 1].group(pm::Delimiter::Bracket) != nullptr) {
    ++n;
  }
  return n;
}

}  // namespace

Result<ParsedItem> parse_input(const pm::TokenStream& item) {
  pm::Vec<Attribute> attrs(*item.arena(), leading_attributes(item));
  TokenCursor cursor(item);
  for (;;) {
    Result<Optional<Attribute>> attr = parse_next_attr(cursor);
    if (!attr.has_value()) return attr.error();
    if (!attr->has_value()) break;
    attrs.push(**attr);
  }
  const pm::Slice<pm::TokenTree> signature = parse_signature(cursor);
  const pm::TokenTree* body = cursor.take();
  if (body == nullptr) {
    return Error(pm::Span::call_site(), "`#[vandrel]` can be applied only to functions");
  }
  // Whatever follows the body is not looked at.
  return ParsedItem{pm::moved(attrs), signature, *body};
}

Result<Optional<Attribute>> parse_next_attr(TokenCursor& cursor) {
  const pm::TokenTree* pound = cursor.peek();
  // Only the character counts: a joint `#` opens an attribute too.
  if (pound == nullptr || !pound->is_punct('#')) return Optional<Attribute>();
  cursor.take();

  const pm::TokenTree* group = cursor.peek();
  if (group == nullptr || group->group(pm::Delimiter::Bracket) == nullptr) {
    const pm::Span span = group != nullptr ? group->span() : pm::Span::call_site();
    return Error(span, "expected `[`");
  }
  cursor.take();

  // The path is the first tree inside the brackets, when it is an ident;
  // nothing else inside is read. The tree stays in the call's arena for the
  // whole call.
  const pm::TokenTree* first = group->group()->first();
  const pm::Ident* path = first != nullptr ? first->ident() : nullptr;
  return Optional<Attribute>(Attribute{pound, group, path});
}

pm::Slice<pm::TokenTree> parse_signature(TokenCursor& cursor) {
  // Peeks at each tree in turn and takes it unless it is a brace group: one
  // comparison of each tree, which the signature's length multiplies.
  const pm::TokenTree* const first = cursor.position();
  const pm::TokenTree* const end = cursor.end();
  const pm::TokenTree* next = first;
  while (next != end && next->group(pm::Delimiter::Brace) == nullptr) ++next;
  cursor.take_until(next);
  return pm::Slice<pm::TokenTree>(first, static_cast<size_t>(next - first));
}

}  // namespace vandrel
