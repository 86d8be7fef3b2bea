// How the process's allocator deals with large blocks once they are freed.
#pragma once

namespace zelto {

// Keeps freed blocks of up to 32 MiB, and up to 64 MiB of free memory at
// the top of the heap, for the next allocations instead of handing them
// back to the system at once. A tunnel chunk or a relay listing makes and
// drops several buffers of megabytes each; handed back, every page of
// them is faulted in again for the next one, and a page fault costs more
// than copying the page. Called once, first thing in main.
void keep_freed_memory_for_reuse();

}  // namespace zelto
