#include "parse.hpp"

#include <utility>

namespace vandrel {

namespace {

// How many `#` `[...]` pairs open the item: room for the attribute list.
std::size_t leading_attributes(const pm::TokenStream& item) {
  std::size_t i = 0;
  while (i + 1 < item.size() && item[i].is_punct('#') &&
         item[i + 1].group(pm::Delimiter::Bracket) != nullptr) {
    i += 2;
  }
  return i / 2;
}

}  // namespace

Result<ParsedItem> parse_input(pm::TokenStream item) {
  std::vector<Attribute> attrs;
  attrs.reserve(leading_attributes(item));
  TokenCursor cursor(std::move(item));
  for (;;) {
    Result<std::optional<Attribute>> attr = parse_next_attr(cursor);
    if (!attr.has_value()) return std::move(attr.error());
    if (!attr->has_value()) break;
    attrs.push_back(std::move(**attr));
  }
  std::vector<pm::TokenTree> signature = parse_signature(cursor);
  std::optional<pm::TokenTree> body = cursor.take();
  if (!body.has_value()) {
    return Error(pm::Span::call_site(),
                 "`#[vandrel]` can be applied only to functions");
  }
  // Whatever follows the body is left in the cursor and dropped with it.
  return ParsedItem{std::move(attrs), std::move(signature), std::move(*body)};
}

Result<std::optional<Attribute>> parse_next_attr(TokenCursor& cursor) {
  const pm::TokenTree* next = cursor.peek();
  // Only the character counts: a joint `#` opens an attribute too.
  if (next == nullptr || !next->is_punct('#')) {
    return std::optional<Attribute>();
  }
  pm::TokenTree pound = *cursor.take();

  next = cursor.peek();
  if (next == nullptr || next->group(pm::Delimiter::Bracket) == nullptr) {
    const pm::Span span = next != nullptr ? next->span() : pm::Span::call_site();
    return Error(span, "expected `[`");
  }
  pm::TokenTree group = *cursor.take();

  // The path is a copy of the first tree inside the brackets, when it is an
  // ident. Its text is fetched before the copy, so that the copy holds it:
  // the attribute tests compare it repeatedly.
  std::optional<pm::Ident> path;
  const pm::TokenStream inner = group.group()->stream();
  if (const pm::Ident* first = inner.empty() ? nullptr : inner[0].ident()) {
    static_cast<void>(first->text());
    path = *first;
  }

  return Result<std::optional<Attribute>>(std::in_place, std::in_place, std::move(pound),
                                          std::move(group), std::move(path));
}

std::vector<pm::TokenTree> parse_signature(TokenCursor& cursor) {
  std::vector<pm::TokenTree> signature;
  signature.reserve(cursor.remaining());
  for (const pm::TokenTree* next = cursor.peek();
       next != nullptr && next->group(pm::Delimiter::Brace) == nullptr;
       next = cursor.peek()) {
    signature.push_back(*cursor.take());
  }
  return signature;
}

}  // namespace vandrel
