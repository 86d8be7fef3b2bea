// Signed records (jobs, requests) this Device already acted on, by signer
// and id, so that a record replayed through the relay is refused. The
// relay's blob ids cannot serve: a replay comes under a new id, and the
// applied-blob list keeps only the latest ids anyway.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::store {

// How far a record's own time may lie from now for it to be accepted, and
// how many pairs of its kind are kept at most (a cap above 256 may be
// passed by up to 1/256th of it between two checks).
struct ReplayWindow {
  std::chrono::seconds back;
  std::chrono::seconds ahead;
  std::size_t most;
};

// A job may wait on the relay while its Runner is off, so its window is wide.
inline constexpr ReplayWindow job_replay_window{std::chrono::hours(24 * 7), std::chrono::hours(24 * 7), 20'000};

// In one write transaction: drops the pairs of `kind` that no record inside
// the window could still match, then records (signer, id) unless it is
// there. True when it was recorded now; false when it was handled before.
// `now` is seconds since the Unix epoch.
Result<bool> record_handled_once(LocalStore& store, std::string_view signer, std::string_view id,
                                 std::string_view kind, double now, const ReplayWindow& window);

}  // namespace zelto::store
