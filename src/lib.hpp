// The attribute `#[vandrel]`: the entry, the expander that runs the
// pipeline, the two attribute tests and the generation of the new body.
//
// The streams handed to the entry come from one TokenSource and live in its
// arena, where everything the call makes goes too.
#pragma once

#include "error.hpp"
#include "parse.hpp"
#include "settings.hpp"
#include "token.hpp"

namespace vandrel::logic {

// The entry: the rewritten item, or the item unchanged followed by one
// `compile_error!`. Never fails.
model::TokenStream vandrel(model::TokenStream args, model::TokenStream item);

// The pipeline: split the item, parse the arguments, add the implied
// settings, check the guard, generate the body. It reads the arguments; the
// item it takes only when it answers, for the answer is built in the item's
// own room (its trees up to the body stay where they are), so that after an
// Error the item is as it came.
Result<model::TokenStream> impl_vandrel(const model::TokenStream& args, model::TokenStream&& item);

// The attribute tests the expander asks: whether an attribute's path is
// `proc_macro`, `proc_macro_derive` or `proc_macro_attribute`, and whether
// one is `proc_macro_hack`, as `Attribute::path_is_ident` compares. Each
// stops at the first attribute that answers; a path's text, once read, is
// kept in its tree, so the second test reads no text anew.
bool is_proc_macro(const model::Vec<Attribute>& attrs);
bool detect_proc_macro_hack(const model::Vec<Attribute>& attrs);

// What goes between the braces of the new body:
// `::vandrel2::entry_point(<closure>, <flag>)`, made in `arena`.
model::TokenStream gen_body(const model::TokenTree& body, const Settings& settings,
                            model::Arena& arena);

}  // namespace vandrel::logic
