// Compiled as the shipped layers are, with no system include path: a file
// that reached for a header of the C library must not compile.
#include <string.h>
