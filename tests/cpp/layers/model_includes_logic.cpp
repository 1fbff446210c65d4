// Compiled as part of the model, whose include root is its own: a model file
// that reached for a header of the logic above it must not compile.
#include "lib.hpp"
