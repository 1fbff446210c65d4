// What the C ABI's converters reach in the token model beyond what the
// logic may use: they build and read trees by the thousand, so they write a
// tree's words directly and test several trees with one branch. The model
// befriends this one type (token.hpp names it without including anything
// of the boundary), and only the boundary's include root reaches this
// header: the logic cannot include it.
#pragma once

#include "token.hpp"

namespace vandrel::boundary {

struct ModelAccess {
  // A tree's kind, its detail (a Group's Delimiter, a Punct's Spacing, 0
  // for the others) and a Punct's character (else 0), packed in one word as
  // a tree keeps them.
  static constexpr uint32_t input_bits(model::TokenKind kind, uint8_t detail, char ch) {
    return model::TokenBase::pack(kind, detail, ch);
  }

  // The input tree `handle` of `source` built at `at`, from its packed
  // `bits`: a few whole stores, whatever the kind.
  static void build_input(model::TokenTree* at, uint32_t bits, model::Span span,
                          const model::TokenSource* source, uint32_t handle) {
    new (&at->group_, model::Place{}) model::Group(bits, span, source, handle);
  }

  // Zero exactly when `tree` is the input tree `handle` of `source` (not
  // null), so that a reader of many trees tests several at once.
  static uintptr_t input_mismatch(const model::TokenTree& tree, const model::TokenSource* source,
                                  uint32_t handle) {
    // The handle's bytes, whichever member of the union is live: for a
    // tree of another kind the source differs already.
    uint32_t own;
    model::copy_bytes(&own, &tree.group_.input_.handle, sizeof own);
    return (reinterpret_cast<uintptr_t>(tree.group_.source_) ^
            reinterpret_cast<uintptr_t>(source)) |
           (own ^ handle);
  }

  // The packed word of any tree, as `input_bits` makes it.
  static uint32_t bits(const model::TokenTree& tree) { return tree.group_.bits_; }

  // A made Ident's or Literal's text, or a made Punct's (empty), read
  // without a branch on the kind; not for a Group, nor an input tree.
  static model::Str made_text(const model::TokenTree& tree) {
    return model::Str(tree.ident_.text_, tree.ident_.text_len_);
  }

  // A source whose groups can give their first tree alone (TokenSource's
  // `first_`), as the C ABI's does for an attribute's path.
  static model::TokenSource source_with_first(const void* ctx, model::Arena* arena,
                                              model::TokenSource::TextHook text,
                                              model::TokenSource::ContentsHook contents,
                                              const model::TokenTree* (*first)(const void* ctx,
                                                                               uint32_t handle)) {
    model::TokenSource source(ctx, arena, text, contents);
    source.first_ = first;
    return source;
  }
};

}  // namespace vandrel::boundary
