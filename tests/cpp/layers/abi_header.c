/* The C ABI's header as C, beside <stddef.h> and <stdint.h> in either
 * order, or alone (built with no system include path). */
#if defined(SYSTEM_HEADERS_FIRST)
#include <stddef.h>
#include <stdint.h>
#endif

#include "vandrel_abi.h"

#if defined(SYSTEM_HEADERS_AFTER)
#include <stddef.h>
#include <stdint.h>
#endif

size_t vandrel_abi_header_sizes(void) {
  return sizeof(VandrelTree) + sizeof(VandrelTrees) + sizeof(VandrelOp) + sizeof(uint32_t);
}
