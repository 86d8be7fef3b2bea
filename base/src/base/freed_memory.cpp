#include "base/src/base/freed_memory.hpp"

#include <chrono>
#include <cstdlib>

#if defined(__linux__)
#include <malloc.h>
#endif

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"

namespace zelto {
namespace {

// How often the free memory the allocator holds is looked at, and how much
// of it is kept without handing it back. A few MiB left free between blocks
// still in use stay resident until a trim: after ten clients' `hello` and
// a chat renamed in a loop, 5 MiB of 10 MiB kept, which 16 MiB never let go.
constexpr std::chrono::seconds kLookEvery{10};
constexpr std::size_t kKeptFreeBytes = 1u << 20;

}  // namespace

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD)
  // Setting either turns glibc's own adjustment of both off, so both are set.
  // A block of a megabyte or more (a tunnel chunk in one of its forms, a
  // relay listing) is mapped on its own and unmapped when freed: kept in an
  // arena instead, each of the arenas keeps its own share of them, which
  // nearly tripled the peak of a tunnel and stayed after it, since glibc
  // trims no arena's top but the main one's.
  // The top of an arena other than the main one is given back only by a
  // free that leaves it larger than the trim threshold (malloc_trim hands
  // back the main one's top and the free pages between blocks, but not
  // theirs): each arena's heap grows to at most 64 MiB, so a threshold that
  // large kept every arena's top after a burst for good, some 50 MiB in all
  // after the two-Device load mix. A few MiB spare the next burst most of
  // the brk and page-fault work.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  // glibc gives each thread that allocates an arena of its own, up to eight
  // per core, and each arena keeps what was freed in it: a burst over many
  // workers leaves that much behind. A few arenas shared by all still spare
  // most threads a wait on another's. MALLOC_ARENA_MAX, when set, decides.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenas);
#endif
}

std::size_t hand_back_freed_memory() {
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD)
  const struct mallinfo2 held = mallinfo2();
  if (held.fordblks <= kKeptFreeBytes) return 0;
  malloc_trim(0);
  const struct mallinfo2 after = mallinfo2();
  return held.fordblks > after.fordblks ? held.fordblks - after.fordblks : 0;
#else
  return 0;
#endif
}

Task<void> hand_back_freed_memory_while_running() {
  for (;;) {
    co_await sleep_for(kLookEvery);
    co_await run_blocking([] { (void)hand_back_freed_memory(); });
  }
}

}  // namespace zelto
