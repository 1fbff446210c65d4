// Writing the logic's answer as the C ABI's operations (vandrel_abi.h):
// input trees go back by handle, in runs where their handles follow each
// other, and made tokens field by field. Only what the compiler accepts is
// written; an answer outside the contract fails the call.
#pragma once

#include "token.hpp"
#include "vandrel_abi.h"

namespace vandrel::boundary {

// Appends to `ops` the operations that build `result`. Trees of `source`
// (handles below `handles`) go back by handle; every other tree is made,
// and the operations point into it, so `result` must outlive them.
//
// The logic makes no raw identifier, and no literal but a string literal:
// the C ABI has no operation for either. This is where that holds. These
// fail the call (in the arena of `ops`): a made raw identifier; a literal
// other than a made string literal; a group of another source; a tree of
// `source` with a handle out of range or sent back a second time.
void write_ops(const model::TokenSource& source, uint32_t handles, const model::TokenStream& result,
               model::Vec<VandrelOp>& ops);

}  // namespace vandrel::boundary
