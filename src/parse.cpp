#include "parse.hpp"

namespace vandrel {

namespace {

// How many `#` `[...]` pairs open the item: room for the attribute list.
size_t leading_attributes(const pm::TokenStream& item) {
  size_t i = 0;
  while (i + 1 < item.size() && item[i].is_punct('#') &&
         item[i + 1].group(pm::Delimiter::Bracket) != nullptr) {
    i += 2;
  }
  return i / 2;
}

}  // namespace

Result<ParsedItem> parse_input(pm::TokenStream item) {
  pm::Vec<Attribute> attrs(*item.arena());
  attrs.reserve(leading_attributes(item));
  TokenCursor cursor(pm::moved(item));
  for (;;) {
    Result<Optional<Attribute>> attr = parse_next_attr(cursor);
    if (!attr.has_value()) return attr.error();
    if (!attr->has_value()) break;
    attrs.push(**attr);
  }
  pm::Vec<pm::TokenTree> signature = parse_signature(cursor);
  const pm::TokenTree* body = cursor.take();
  if (body == nullptr) {
    return Error(pm::Span::call_site(), "`#[vandrel]` can be applied only to functions");
  }
  // Whatever follows the body is left in the cursor and dropped with it.
  return ParsedItem{pm::moved(attrs), pm::moved(signature), *body};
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

  // The path is a copy of the first tree inside the brackets, when it is an
  // ident. Its text is fetched before the copy, so that the copy holds it:
  // the attribute tests compare it repeatedly.
  Optional<pm::Ident> path;
  const pm::TokenStream inner = group->group()->stream();
  if (const pm::Ident* first = inner.empty() ? nullptr : inner[0].ident()) {
    static_cast<void>(first->text());
    path = Optional<pm::Ident>(*first);
  }
  return Optional<Attribute>(Attribute{*pound, *group, pm::moved(path)});
}

pm::Vec<pm::TokenTree> parse_signature(TokenCursor& cursor) {
  pm::Vec<pm::TokenTree> signature(cursor.arena());
  signature.reserve(cursor.remaining());
  for (const pm::TokenTree* next = cursor.peek();
       next != nullptr && next->group(pm::Delimiter::Brace) == nullptr; next = cursor.peek()) {
    signature.push(*cursor.take());
  }
  return signature;
}

}  // namespace vandrel
