// The C++ entry beside the C ABI's `vandrel_expand` (vandrel_abi.h), for
// callers that set how much the call may take from the heap: the tests run
// every expansion with budgets that run out part way.
#pragma once

#include "base.hpp"
#include "vandrel_abi.h"

// vandrel::boundary: the C++ half of the C ABI, on top of the logic and
// the model: it turns the compiler's descriptions into trees, runs the
// logic and writes its answer as operations.
namespace vandrel::boundary {

// `vandrel_expand` with an arena that takes at most `heap_budget` bytes from
// the heap; past it, the call fails as when the heap refuses.
void expand_with_budget(const VandrelCallbacks* callbacks, VandrelTrees args, VandrelTrees item,
                        VandrelOutput* out, size_t heap_budget);

}  // namespace vandrel::boundary
