// Whether the store's page cache is to be handed back, from the count of
// store calls seen at each look.
#pragma once

#include <cstdint>

namespace zelto::store {

// A look at the calls made finds the store left idle (no call since the
// last look, some since the last release) or its use fallen to an eighth
// of the busiest stretch since the last release: a burst ended, but the
// Devices and clients still make a call now and then, so the store never
// rests long enough to count as idle. A steady stream of calls keeps the
// cache, which serves it.
class StoreUseWatch {
 public:
  explicit StoreUseWatch(std::uint64_t calls_made) : seen_(calls_made), released_at_(calls_made) {}

  // Called once per look with the calls made so far; true when the cache
  // is to go now (the release counts from here).
  bool look(std::uint64_t calls_made);

 private:
  std::uint64_t seen_;
  std::uint64_t released_at_;
  // The most calls made between two looks since the last release.
  std::uint64_t busiest_ = 0;
};

// The least calls between two looks that count as a burst: fewer leave
// too little in the cache to be worth reading back.
inline constexpr std::uint64_t burst_calls = 64;

}  // namespace zelto::store
