#include "runner/src/devices/sync/sync_socket.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/yield.hpp"
#include "base/src/base/random.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/devices/sync/blob_application.hpp"
#include "runner/src/devices/sync/catch_up_mark.hpp"
#include "runner/src/devices/sync/held_machine_blobs.hpp"
#include "runner/src/devices/sync/account_key_vouching.hpp"
#include "runner/src/devices/sync/incoming_blobs.hpp"
#include "runner/src/devices/sync/machine_list.hpp"
#include "runner/src/devices/sync/machine_standing.hpp"
#include "runner/src/devices/sync/outbox_upload.hpp"
#include "runner/src/devices/sync/passing_upload.hpp"
#include "runner/src/devices/sync/relay_presence.hpp"
#include "runner/src/devices/sync/store_refusal.hpp"
#include "runner/src/devices/sync/sync_connection.hpp"
#include "runner/src/devices/sync/sync_notice.hpp"
#include "runner/src/devices/sync/sync_socket_errors.hpp"
#include "runner/src/devices/sync/sync_socket_url.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::sync {
namespace {

using relay::RelayCallError;
using relay::RelayResult;
using relay::RelayStatus;

// What the reader of the open connection and the session share; both run
// on one strand.
struct SyncLink {
  std::unique_ptr<SyncConnection> connection;
  Clock::TimePoint last_frame;
  std::uint64_t frames = 0;
  bool blobs = false;
  bool machines = false;
  // The sync was notified since the current pass began.
  bool notified = false;
  std::optional<RelayCallError> ended;
  // Woken whenever the above changed: the waiter then looks again, at the
  // flags and at its deadline.
  Notify changed;

  void note_frame(Clock& clock) {
    last_frame = clock.now();
    ++frames;
    changed.wake();
  }
};

enum class SyncWake : std::uint8_t { notified, blobs, machines };

struct PassFlags {
  bool fetch_blobs = true;
  bool refresh_machines = true;
  bool check_credentials = true;
};

// Ends after `wait` or at the next notification of the sync.
Task<void> wait_or_notified(app::App& app, std::chrono::seconds wait) {
  Task<void> timer = app.clock.sleep_until(app.clock.now() + wait);
  Task<void> notified = app.sync_wake.wait_unless(app.sync_wake.generation());
  co_await race(std::move(timer), std::move(notified));
}

// Listens to the sync's notifications for the life of the connection. It
// is waiting again in the same step as it raises the flag, so a
// notification that comes while a pass runs is seen by the next wait.
Task<void> listen_for_notifications(app::App& app, SyncLink& link) {
  for (;;) {
    co_await app.sync_wake.wait();
    link.notified = true;
    link.changed.wake();
  }
}

// Reads frames for the life of the connection: every frame moves the
// silence deadline, notices raise their flag, the first failure is kept.
// It then waits until the session ends, which cancels it.
Task<void> read_frames(app::App& app, SyncLink& link) {
  for (;;) {
    RelayResult<SyncConnection::Frame> frame = co_await link.connection->read();
    link.note_frame(app.clock);
    if (!frame.ok()) {
      link.ended = std::move(frame).error();
      link.changed.wake();
      break;
    }
    if (!frame->text) continue;
    const std::optional<SyncNotice> notice = parse_sync_notice(frame->payload);
    if (!notice) continue;
    (*notice == SyncNotice::blobs ? link.blobs : link.machines) = true;
    link.changed.wake();
  }
  const Notify never;
  co_await never.wait();
}

// While what arrives cannot be stored, clients read why; a fetch that
// stored everything clears it. Other failures say nothing of the store.
void note_incoming_store(app::App& app, const RelayStatus& fetched) {
  if (fetched.ok()) {
    relay_link::set_incoming_store_error(app, std::nullopt);
  } else if (fetched.error().message.starts_with(cannot_store_prefix)) {
    relay_link::set_incoming_store_error(app, fetched.error().message);
  }
}

// The state of one open connection's session.
struct Session {
  std::shared_ptr<app::App> app;
  std::shared_ptr<SyncSocketParts> parts;
  std::string relay;
  identity::MachineFile machine;
  std::string start_key;
  SyncLink& link;
  PassFlags flags;
  std::uint64_t saved_wake = 0;
  Clock::TimePoint pass_end;
  // The frame count when the last wake's probe went out.
  std::optional<std::uint64_t> probe_frames;
  Clock::TimePoint probe_sent;
  // The end of the last fetch of blobs: the periodic catch-up counts from
  // here, so passes that only refresh machines do not put it off.
  Clock::TimePoint fetched = {};

  // The later of the last frame and the end of the last pass, plus the
  // limit; a probe not answered by any frame yet shortens it.
  Clock::TimePoint silence_deadline() const {
    Clock::TimePoint deadline = std::max(link.last_frame, pass_end) + silence_limit;
    if (probe_frames && link.frames == *probe_frames) deadline = std::min(deadline, probe_sent + wake_probe_limit);
    return deadline;
  }

  bool settings_unchanged() const {
    const std::optional<identity::MachineFile> record = identity::machine_record(*app);
    if (!record) return false;
    Result<keys::MachineKeys> keys = keys::machine_keys_from_text(record->machine_secret);
    if (!keys.ok() || keys->signing_public_key_text() != start_key) return false;
    return relay_link::relay_url(*app) == relay;
  }

  // One work pass; nullopt when the session goes on, else how it ends.
  Task<std::optional<RelayStatus>> work_pass(std::uint32_t& attempts, HeldMachineBlobs& held) {
    if (!settings_unchanged()) {
      reset_sync_session(*app);
      co_return RelayStatus(std::monostate{});
    }
    // What is notified from here on calls for the next pass.
    link.notified = false;
    Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine.machine_secret);
    if (!keys.ok()) co_return RelayStatus(relay::relay_error(keys.error().message()));
    RelayResult<std::string> token = co_await relay_token_or_attest(*app, relay, std::move(*keys));
    if (!token.ok()) co_return RelayStatus(std::move(token).error());
    co_await run_blocking([&] { relay_link::publish_machine_blob(*app); });
    if (RelayStatus sent = co_await upload_outbox(app, relay, *token); !sent.ok()) co_return sent;
    if (RelayStatus sent = co_await send_group_deletes(app, relay, *token); !sent.ok()) co_return sent;
    if (RelayStatus sent = co_await send_blob_deletes(app, relay, *token); !sent.ok()) co_return sent;
    if (flags.refresh_machines) {
      if (RelayStatus listed = co_await list_relay_machines(app, relay, *token, &held); !listed.ok()) co_return listed;
    }
    if (flags.fetch_blobs) {
      UnansweredRequests unanswered;
      IncomingRequests* requests = parts->requests ? parts->requests.get() : &unanswered;
      RelayBlobApplier applier(BlobContext{app, machine, requests, &held});
      bool from_start = false;
      if (parts->catch_up_from_start) {
        from_start = co_await run_blocking([&] { return owes_catch_up_from_start(*app); });
      }
      RelayStatus incoming(std::monostate{});
      if (from_start) {
        incoming = co_await catch_up_from_start(app, relay, *token, machine, applier, app->roster.history_lock);
      } else {
        incoming = co_await sync_incoming_blobs(app, relay, *token, machine, applier, app->roster.history_lock);
      }
      if (from_start && incoming.ok()) co_await run_blocking([&] { mark_caught_up_from_start(*app); });
      note_incoming_store(*app, incoming);
      if (!incoming.ok()) co_return incoming;
      fetched = app->clock.now();
      if (RelayStatus vouched = co_await vouch_for_account_key(app, relay, *token, machine); !vouched.ok()) {
        co_return vouched;
      }
      if (flags.check_credentials) {
        flags.check_credentials = false;
        co_await run_blocking([&] { credentials::upload_credentials_if_needed(*app); });
      }
    }
    if (app->relay_link.machines_changed.exchange(false)) {
      if (RelayStatus listed = co_await list_relay_machines(app, relay, *token, &held); !listed.ok()) co_return listed;
    }
    jobs::broadcast_running_turns(*app);
    attempts = 0;
    pass_end = app->clock.now();
    co_return std::nullopt;
  }

  // Sends the probe of a wake; an error ends the session.
  Task<RelayStatus> probe_link() {
    saved_wake = app->sync_wake.generation();
    const Clock::TimePoint deadline = std::min(silence_deadline(), app->clock.now() + wake_probe_limit);
    probe_frames = link.frames;
    probe_sent = app->clock.now();
    Task<RelayStatus> ping = link.connection->ping();
    Task<void> timer = app->clock.sleep_until(deadline);
    auto sent = co_await race(std::move(ping), std::move(timer));
    if (sent.index() == 1) co_return relay::relay_error(std::string(socket_took_no_ping_text));
    co_return std::move(std::get<0>(sent));
  }

  // What ends the wait: a notification since the pass began, a notice, the
  // time of the periodic catch-up, or an error of the link (silence
  // included). When several are there at once, any may come first.
  Task<RelayResult<SyncWake>> next_sync_message() {
    for (;;) {
      if (link.ended) co_return *link.ended;
      if (std::exchange(link.notified, false)) co_return SyncWake::notified;
      if (std::exchange(link.blobs, false)) co_return SyncWake::blobs;
      if (std::exchange(link.machines, false)) co_return SyncWake::machines;
      const Clock::TimePoint deadline = silence_deadline();
      if (app->clock.now() >= deadline) co_return relay::relay_error(std::string(socket_silent_text));
      const Clock::TimePoint catch_up_due = fetched + catch_up_interval;
      if (app->clock.now() >= catch_up_due) co_return SyncWake::blobs;
      const std::uint64_t seen = link.changed.generation();
      Task<void> changed = link.changed.wait_unless(seen);
      Task<void> timer = app->clock.sleep_until(deadline);
      Task<void> catch_up = app->clock.sleep_until(catch_up_due);
      co_await race(std::move(changed), std::move(timer), std::move(catch_up));
    }
  }

  Task<RelayStatus> run(std::uint32_t& attempts) {
    // The other branches of the session first: the listener is waiting
    // before the first pass begins.
    co_await yield_to_others();
    HeldMachineBlobs held;
    saved_wake = app->sync_wake.generation();
    pass_end = app->clock.now();
    fetched = pass_end;
    for (;;) {
      if (std::optional<RelayStatus> ended = co_await work_pass(attempts, held)) co_return std::move(*ended);
      if (parts->brief) {
        parts->brief_done.wake();
        co_return RelayStatus(std::monostate{});
      }
      RelayResult<SyncWake> woke = co_await next_sync_message();
      if (!woke.ok()) co_return RelayStatus(std::move(woke).error());
      switch (*woke) {
        case SyncWake::notified:
          if (app->sync_wake.generation() != saved_wake) {
            if (RelayStatus probed = co_await probe_link(); !probed.ok()) co_return probed;
          }
          [[fallthrough]];
        case SyncWake::blobs:
          flags.fetch_blobs = true;
          flags.refresh_machines = false;
          break;
        case SyncWake::machines:
          flags.fetch_blobs = false;
          flags.refresh_machines = true;
          break;
      }
    }
  }
};

// The relay status of an open connection: connected, no error, no update
// needed; announced once when any of it changed.
void mark_connected(app::App& app) {
  const bool had_update = app.relay_link.update_required.exchange(false);
  const bool had_error = app.relay_link.error.with_lock([](std::optional<roster::RelayError>& error) {
    return std::exchange(error, std::nullopt).has_value();
  });
  const bool was_connected = app.relay_link.connected.exchange(true);
  if (had_update || had_error || !was_connected) relay_link::broadcast_relay_status(app);
}

Task<RelayResult<std::unique_ptr<SyncConnection>>> connect_in_time(app::App& app, SyncConnectRequest request) {
  Task<RelayResult<std::unique_ptr<SyncConnection>>> open = open_sync_connection(std::move(request));
  Task<void> timer = app.clock.sleep_until(app.clock.now() + connect_limit);
  auto opened = co_await race(std::move(open), std::move(timer));
  if (opened.index() == 1) co_return relay::relay_error(std::string(socket_connect_timeout_text));
  co_return std::move(std::get<0>(opened));
}

}  // namespace

Task<RelayStatus> run_sync_socket(std::shared_ptr<app::App> app, std::uint32_t& attempts,
                                  std::shared_ptr<SyncSocketParts> parts) {
  const std::optional<identity::MachineFile> record = identity::machine_record(*app);
  const std::optional<std::string> relay = relay_link::relay_url(*app);
  if ((!record || !relay) && parts->brief) {
    parts->brief_done.wake();
    co_return RelayStatus(std::monostate{});
  }
  if (!record) {
    co_await wait_or_notified(*app, no_machine_wait);
    co_return RelayStatus(std::monostate{});
  }
  if (!relay) {
    co_await wait_or_notified(*app, no_relay_wait);
    co_return RelayStatus(std::monostate{});
  }
  Result<keys::MachineKeys> keys = keys::machine_keys_from_text(record->machine_secret);
  if (!keys.ok()) co_return relay::relay_error(keys.error().message());
  const std::string start_key = keys->signing_public_key_text();
  if (!record->registered) {
    if (RelayStatus attested = co_await attest_this_machine(*app, *relay); !attested.ok()) co_return attested;
  }
  RelayResult<std::string> token = co_await relay_token_or_attest(*app, *relay, std::move(*keys));
  if (!token.ok()) co_return std::move(token).error();
  RelayResult<std::string> url = sync_socket_url(*relay, relay_link::relay_client(*app).client_state().plain_http_allowed());
  if (!url.ok()) co_return std::move(url).error();
  RelayResult<std::string> authorization = bearer_authorization(*token);
  if (!authorization.ok()) co_return std::move(authorization).error();

  auto link = std::make_unique<SyncLink>();
  SyncLink* reader_side = link.get();
  Clock* clock = &app->clock;
  // Built as a named value: g++ 12 destroys a temporary of a co_await
  // expression twice when it holds a std::function.
  SyncConnectRequest request{std::move(*url), std::move(*authorization), parts->tls,
                             [reader_side, clock] { reader_side->note_frame(*clock); }};
  RelayResult<std::unique_ptr<SyncConnection>> opened = co_await connect_in_time(*app, std::move(request));
  if (!opened.ok()) co_return std::move(opened).error();
  link->connection = std::move(*opened);
  link->note_frame(app->clock);

  mark_connected(*app);
  app->roster.state.with_lock([](roster::RosterState& state) {
    state.machine_blob_hash.reset();
    state.first_catch_up_done = false;
  });
  Session session{app, parts, *relay, *record, start_key, *link, PassFlags{}, 0, app->clock.now(), std::nullopt, {}};
  Task<RelayStatus> passes = session.run(attempts);
  Task<void> reader = read_frames(*app, *link);
  Task<void> listener = listen_for_notifications(*app, *link);
  // A tunnel's blobs go up beside the passes, which fetch meanwhile.
  Task<RelayStatus> passing = upload_passing_blobs(app, *relay, record->machine_secret);
  auto ended = co_await race(std::move(passes), std::move(reader), std::move(listener), std::move(passing));
  link->connection->drop();
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  if (ended.index() == 3) co_return std::move(std::get<3>(ended));
  co_return relay::relay_error(std::string(socket_closed_text));
}

SyncSupervisorParts sync_supervisor_parts(std::shared_ptr<SyncSocketParts> parts) {
  std::uint64_t seed = 0;
  const std::vector<std::uint8_t> bytes = random_bytes(sizeof seed);
  for (const std::uint8_t byte : bytes) seed = (seed << 8) | byte;
  return SyncSupervisorParts{
      [parts](std::shared_ptr<app::App> app, std::uint32_t& attempts) {
        return run_sync_socket(std::move(app), attempts, parts);
      },
      relay_confirms_unpaired, std::mt19937_64(seed)};
}

}  // namespace zelto::sync

namespace zelto::sync {

Task<void> run_brief_sync_supervisor(std::shared_ptr<app::App> app) {
  auto parts = std::make_shared<SyncSocketParts>();
  parts->brief = true;
  Task<void> done = parts->brief_done.wait_unless(parts->brief_done.generation());
  Task<void> supervisor = run_sync_supervisor(std::move(app), sync_supervisor_parts(parts));
  co_await race(std::move(done), std::move(supervisor));
}

}  // namespace zelto::sync
