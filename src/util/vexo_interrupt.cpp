#include "vexo_interrupt.h"

#include <atomic>

namespace {

// Written by a signal handler and by other threads, so it must be a
// lock-free atomic; a relaxed load at a loop head costs at most one more
// iteration before the stop is seen.
std::atomic<int> g_vexo_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set from a signal handler");

}  // namespace

extern "C" {

void vexo_interrupt(void) { g_vexo_interrupted.store(1, std::memory_order_release); }
void vexo_clear_interrupt(void) { g_vexo_interrupted.store(0, std::memory_order_release); }
bool vexo_interrupted(void) { return g_vexo_interrupted.load(std::memory_order_acquire) != 0; }

}  // extern "C"
