// Polling the interruption flag from long loops.
#pragma once

#include "vexo_error.h"
#include "vexo_interrupt.h"

namespace vexo {

// True, with VEXO_ERR_INTERRUPTED "Operation interrupted" recorded, when the
// flag is set. Never clears it.
inline bool interrupted_now() {
  if (!vexo_interrupted()) return false;
  vexo_set_error_detail(VEXO_ERR_INTERRUPTED, "Operation interrupted");
  return true;
}

}  // namespace vexo
