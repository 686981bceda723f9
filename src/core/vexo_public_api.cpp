// The facade of the library: thin shells that check their arguments and call
// the core operations.
#include "vexo.h"

extern "C" {

const char* vexo_version(void) { return "0.1.0"; }

}  // extern "C"
