/*
 * Builds and reads groups, and joins texts, in arena memory. A made group holds a pointer to its
 * stream, which sits in that stream's own arena, while an input group asks its source by handle at
 * each read. Running out of room yields an empty group or text.
 */
#include "token.hpp"

namespace vandrel::model {

Group::Group(Delimiter delimiter, TokenStream&& stream, Span span)
    : TokenBase(TokenKind::Group, span, static_cast<uint8_t>(delimiter), 0, Str()) {
  // Makes `contents_` the union's live member in place of the `text_` the base set, so a failed
  // allocation below leaves null.
  contents_ = nullptr;
  // An empty stream may have no arena; a group without contents is empty.
  if (Arena* arena = stream.arena()) {
    if (void* at = arena->allocate(sizeof(TokenStream))) {
      contents_ = construct_at<TokenStream>(at, moved(stream));
    }
  }
}

TokenStream Group::stream() const {
  if (source_ != nullptr) return source_->contents(source_->ctx, input_.handle);
  if (contents_ != nullptr) return contents_->clone();
  return TokenStream();
}

const TokenTree* Group::first() const {
  if (source_ == nullptr) {
    return contents_ != nullptr && !contents_->empty() ? contents_->begin() : nullptr;
  }
  if (source_->first_ != nullptr) return source_->first_(source_->ctx, input_.handle);
  // The stream's trees stay in the arena after the stream itself is gone.
  const TokenStream inner = source_->contents(source_->ctx, input_.handle);
  return inner.empty() ? nullptr : inner.begin();
}

TokenStream::TokenStream(Arena& arena, size_t room) : trees_(arena, room) {}

void TokenStream::push_group(Delimiter delimiter, TokenStream&& inner, Span span) {
  push(Group(delimiter, moved(inner), span));
}

Str concat(Arena& arena, const Str* parts, size_t count) {
  size_t len = 0;
  for (size_t i = 0; i < count; ++i) {
    // Compares with the room left, as the sum could wrap: at `len` 10, a part of kSizeMax - 9
    // would give 0.
    if (parts[i].len > kSizeMax - len) {
      arena.fail("out of memory");
      return Str();
    }
    len += parts[i].len;
  }
  char* text = static_cast<char*>(arena.allocate(len));
  if (text == nullptr) return Str();
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    // An empty part may have a null pointer, which memcpy must not get even for zero bytes.
    if (parts[i].len != 0) copy_bytes(text + at, parts[i].ptr, parts[i].len);
    at += parts[i].len;
  }
  return Str(text, len);
}

}  // namespace vandrel::model
