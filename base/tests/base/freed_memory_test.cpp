#include "base/src/base/freed_memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelto {
namespace {

#if defined(__GLIBC__)
// What a burst of small blocks took from the system goes back when they are
// freed, without a trim, whichever arena the thread was given: each keeps
// a few MiB at its top, not the whole burst.
TEST(FreedMemoryTest, ABurstOfSmallBlocksIsGivenBackOnceFreed) {
  keep_freed_memory_for_reuse();
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kBlocks = (48u << 20) / kBlock;
  std::size_t held_before = 0;
  std::size_t held_at_peak = 0;
  std::size_t held_after = 0;
  // On a thread of its own, as a runtime worker or a blocking-pool thread
  // is, so that it may be given an arena of its own.
  std::thread burst([&] {
    held_before = mallinfo2().arena;
    std::vector<char*> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t n = 0; n < kBlocks; ++n) {
      blocks.push_back(new char[kBlock]);
      blocks.back()[0] = 1;
    }
    held_at_peak = mallinfo2().arena;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) delete[] *it;
    held_after = mallinfo2().arena;
  });
  burst.join();
  ASSERT_GT(held_at_peak, held_before + (40u << 20));
  EXPECT_LT(held_after, held_before + (8u << 20)) << "still held: " << ((held_after - held_before) >> 20) << " MiB";
}
#endif

}  // namespace
}  // namespace zelto
