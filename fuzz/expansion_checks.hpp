// The properties every expansion must have, whatever its input; each
// violation traps (require.hpp).
#pragma once

#include <cstdint>

#include "token.hpp"

namespace vandrel::fuzz {

// Runs the attribute on `args` and `item` and checks its answer against
// what the input calls for, worked out here from the settings and the
// item's attributes: whether it fails and with which diagnostic at which
// span, or where the body is, whether the closure is wrapped and the flag.
// A failed expansion is the item tree for tree followed by one
// `compile_error! {..}` at the diagnostic's span; a successful one keeps the
// attributes and the signature and hands the body unchanged to
// `::vandrel2::entry_point`; the answer prints as text that lexes back to
// the same trees. Returns the answer.
model::TokenStream check_expansion(const model::TokenStream& args, const model::TokenStream& item);

// Runs the same expansion through the C ABI with a stand-in compiler and
// checks that the operations replay to `expected`; then makes callback
// number `pick % callbacks` fail and checks that the call fails cleanly.
void check_abi(const model::TokenStream& args, const model::TokenStream& item,
               const model::TokenStream& expected, std::uint32_t pick);

// `print` then `lex` gives the same trees (by shape), and printing those
// gives the same text again.
void check_reprints(const model::TokenStream& stream);

}  // namespace vandrel::fuzz
