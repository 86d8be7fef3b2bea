// Uploading the blobs that wait in memory (a tunnel's chunks and the
// answers to them) for the life of one open connection, beside its work
// passes: no fetch waits for these uploads, and none of them for a fetch.
// Several go at once, bounded by a count and by the bytes they carry, so
// the relay may take them in another order than they were queued: their
// receivers put a tunnel's messages in order by number and drop repeats.
// A blob leaves memory once the relay took it or refused it for good.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

// At most this many uploads at once...
inline constexpr std::size_t passing_uploads_in_flight = 4;
// ...carrying at most this many ciphertext bytes together (a single blob
// larger than that goes alone).
inline constexpr std::size_t passing_upload_bytes_in_flight = 8 * 1024 * 1024;

// Runs until the session drops it, or until an upload fails in a way that
// ends the session: the relay unreachable, the token refused, a relay busy
// (429) on one blob for busy_relay_limit, which it then returns. A blob
// that did not go is back at the head of the queue for the next session;
// one refused for good is dropped with a warning. Dropping the task stops
// the uploads in flight, their blobs kept the same way (one the relay
// took meanwhile goes again, and its receiver drops the repeat).
// `machine_secret` signs in when the token runs out.
Task<relay::RelayStatus> upload_passing_blobs(std::shared_ptr<app::App> app, std::string relay,
                                              std::string machine_secret);

}  // namespace zelto::sync
