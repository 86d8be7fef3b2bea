#include "runner/src/devices/sync/passing_upload.hpp"

#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/strand.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/sync/machine_standing.hpp"
#include "runner/src/devices/sync/outbox_upload.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/relay_link/relay_link_room.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"

namespace zelto::sync {
namespace {

// What the loop and its uploads share; each upload runs on a strand of its
// own, so that several build, seal and send their bodies on several
// workers at once.
struct Uploads {
  std::mutex lock;
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::optional<relay::RelayCallError> failure;
  // An upload ended: a place is free, or a failure is there.
  Notify ended;
  // The session dropped the loop: the uploads in flight stop.
  Notify stop;
};

// However the loop ends, the uploads it started end with it.
struct StopOnEnd {
  std::shared_ptr<Uploads> uploads;
  explicit StopOnEnd(std::shared_ptr<Uploads> shared) : uploads(std::move(shared)) {}
  StopOnEnd(const StopOnEnd&) = delete;
  StopOnEnd& operator=(const StopOnEnd&) = delete;
  ~StopOnEnd() { uploads->stop.wake(); }
};

// One blob's PUT, again after a pause while the relay is busy, until
// busy_relay_limit has passed; the last answer.
Task<relay::RelayStatus> upload_until_answered(std::shared_ptr<app::App> app, const store::OutboxEntry& entry,
                                               const std::string& relay, const std::string& machine_secret) {
  std::optional<Clock::TimePoint> busy_since;
  for (;;) {
    Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine_secret);
    if (!keys.ok()) co_return relay::relay_error(keys.error().message());
    relay::RelayResult<std::string> token = co_await relay_token_or_attest(*app, relay, std::move(*keys));
    if (!token.ok()) co_return std::move(token).error();
    relay::RelayStatus sent = co_await upload_outbox_entry(*app, entry, relay, *token);
    if (upload_outcome(sent) != UploadOutcome::busy) co_return sent;
    Clock& clock = app::clock(*app);
    const Clock::TimePoint now = clock.now();
    if (!busy_since) busy_since = now;
    if (now - *busy_since >= busy_relay_limit) co_return sent;
    co_await clock.sleep_until(now + busy_relay_pause);
  }
}

Task<void> upload_one(std::shared_ptr<app::App> app, std::shared_ptr<Uploads> uploads, std::uint64_t stop_seen,
                      std::string relay, std::string machine_secret, store::OutboxEntry entry) {
  const std::size_t size = entry.ciphertext.size();
  std::optional<relay::RelayCallError> failure;
  {
    Task<relay::RelayStatus> upload = upload_until_answered(app, entry, relay, machine_secret);
    Task<void> stopped = uploads->stop.wait_unless(stop_seen);
    auto first = co_await race(std::move(upload), std::move(stopped));
    bool keep = first.index() == 1;
    if (!keep) {
      relay::RelayStatus& sent = std::get<0>(first);
      switch (upload_outcome(sent)) {
        case UploadOutcome::done: break;
        case UploadOutcome::dropped:
          log::warn(sync_log_target, relay_rejected_blob_text, {{"error", sent.error().message}, {"kind", entry.kind}});
          break;
        case UploadOutcome::busy:
        case UploadOutcome::ends_pass:
          failure = std::move(sent).error();
          keep = true;
          break;
      }
    }
    if (keep) relay_link::return_passing_blob(*app, std::move(entry));
  }
  {
    const std::lock_guard held(uploads->lock);
    --uploads->count;
    uploads->bytes -= size;
    if (failure && !uploads->failure) uploads->failure = std::move(failure);
  }
  uploads->ended.wake();
}

// The most ciphertext bytes the next upload may carry; 0 when no place is
// free.
std::size_t room_for_next(Uploads& uploads) {
  const std::lock_guard held(uploads.lock);
  if (uploads.count >= passing_uploads_in_flight) return 0;
  if (uploads.bytes == 0) return std::numeric_limits<std::size_t>::max();
  return uploads.bytes >= passing_upload_bytes_in_flight ? 0 : passing_upload_bytes_in_flight - uploads.bytes;
}

std::optional<relay::RelayCallError> failure_of(Uploads& uploads) {
  const std::lock_guard held(uploads.lock);
  return uploads.failure;
}

}  // namespace

Task<relay::RelayStatus> upload_passing_blobs(std::shared_ptr<app::App> app, std::string relay,
                                              std::string machine_secret) {
  auto uploads = std::make_shared<Uploads>();
  const StopOnEnd stop_on_end{uploads};
  const std::uint64_t stop_seen = uploads->stop.generation();
  const auto executor = co_await boost::asio::this_coro::executor;
  const Notify& queued = relay_link::room(*app).passing_queued;
  for (;;) {
    // Read before looking, so that a blob queued or an upload ended while
    // this looks ends the wait below at once.
    const std::uint64_t queued_seen = queued.generation();
    const std::uint64_t ended_seen = uploads->ended.generation();
    if (std::optional<relay::RelayCallError> failure = failure_of(*uploads)) co_return std::move(*failure);
    // Only this loop adds to the count, so the room it saw can only grow
    // until the blob is accounted for.
    const std::size_t room = room_for_next(*uploads);
    std::optional<store::OutboxEntry> entry;
    if (room > 0) entry = relay_link::take_passing_blob(*app, room);
    if (!entry) {
      Task<void> more = queued.wait_unless(queued_seen);
      Task<void> ended = uploads->ended.wait_unless(ended_seen);
      co_await race(std::move(more), std::move(ended));
      continue;
    }
    {
      const std::lock_guard held(uploads->lock);
      ++uploads->count;
      uploads->bytes += entry->ciphertext.size();
    }
    spawn_detached(make_own_strand(executor),
                   upload_one(app, uploads, stop_seen, relay, machine_secret, std::move(*entry)));
  }
}

}  // namespace zelto::sync
