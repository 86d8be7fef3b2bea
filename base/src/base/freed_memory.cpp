#include "base/src/base/freed_memory.hpp"

#if defined(__linux__)
#include <malloc.h>
#endif

namespace zelto {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD)
  // Setting either turns glibc's own adjustment of both off, so both are set.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace zelto
