// How the process's allocator deals with blocks once they are freed.
#pragma once

#include <cstddef>

#include "base/src/base/async/task.hpp"

namespace zelto {

// The most malloc arenas a process makes (without MALLOC_ARENA_MAX).
inline constexpr int kArenas = 4;

// Keeps freed blocks under 1 MiB, and up to 4 MiB of free memory at the
// top of each arena's heap, for the next allocations instead of handing them back
// to the system at once: a page faulted in again costs more than copying
// it. Blocks of 1 MiB and more are mapped and unmapped each time, so that
// what a burst of them took (a tunnel's chunks) is not held after it in
// every arena. Also caps the arenas at kArenas. Called once, first thing
// in main.
void keep_freed_memory_for_reuse();

// When the allocator holds more than 1 MiB free, hands the free pages of
// every arena back to the system; the bytes it no longer holds.
std::size_t hand_back_freed_memory();

// For a long-running process: every ten seconds, hand_back_freed_memory on
// the blocking pool, so that what a burst of load took is given back soon
// after it ends. Never returns; cancel it to stop.
Task<void> hand_back_freed_memory_while_running();

}  // namespace zelto
