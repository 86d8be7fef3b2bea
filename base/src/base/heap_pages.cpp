#include "base/src/base/heap_pages.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelto {

void fault_in_heap(std::size_t bytes) {
#if defined(__linux__)
  // Older headers lack the name; kernels before 5.14 refuse the advice.
  constexpr int populate_write_advice = 23;
  constexpr std::uintptr_t page = 4096;
  // A block this size comes from the top of the heap, not a mapping of its
  // own (see freed_memory.hpp), and freed joins the top again.
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  // A refusal leaves the pages to be faulted in one by one.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, populate_write_advice);
  std::free(block);
#else
  (void)bytes;
#endif
}

}  // namespace zelto
