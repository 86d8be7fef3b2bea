// Faulting in the heap ahead of a short command.
#pragma once

#include <cstddef>

namespace zelto {

// Faults in `bytes` at the top of the allocator's heap in one call and leaves
// them free for the allocations that follow. Each new 4 KiB page an
// allocation reaches otherwise stops the process in a page fault: on a
// virtual machine about 11 microseconds each, against about 1 for a page
// of the one call. Opening the data folder and printing its state reached
// about 75 such pages. Where the system has no such call the pages are
// faulted in as before.
void fault_in_heap(std::size_t bytes);

}  // namespace zelto
