// Compiled as part of the logic, with the model's and its own include roots:
// a logic file that reached for a header of the boundary above it must not
// compile.
#include "vandrel_abi.h"
