// Whether a write reaches the store now: the drive the store lies on has
// room for more than a small write, and the metadata row written over with
// itself is committed. A full disk, a store that cannot write or one busy
// past its wait thus answers with its error before any work that counts on
// writing starts.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::store {

// Less room than this on the store's drive counts as a full disk: SQLite
// can still fit one row into the log file it holds (so a second process's
// small write lands), while the records that sync stores do not fit.
inline constexpr std::uintmax_t min_store_room_bytes = std::uintmax_t{1} << 20;

// "{path}: database or disk is full (less than 1 MiB free on its drive)"
Status check_store_writes(LocalStore& store);

// The waits between tries of something that could not be written here for
// a local reason, where nothing else brings it back: the sync back-off's
// first steps, about a minute in all.
inline constexpr std::array<std::chrono::seconds, 5> local_write_retry_steps{
    std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8), std::chrono::seconds(16),
    std::chrono::seconds(32)};

}  // namespace zelto::store
