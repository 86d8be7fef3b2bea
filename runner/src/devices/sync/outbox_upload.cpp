#include "runner/src/devices/sync/outbox_upload.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/scalar_text.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_http_client.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/roster/roster_changes.hpp"

namespace zelto::sync {
namespace {

using Outcome = UploadOutcome;

bool refused_for_good(std::uint16_t status) { return status >= 400 && status < 500 && status != 401 && status != 429; }

Outcome delete_outcome(const relay::RelayStatus& sent) {
  if (sent.ok()) return Outcome::done;
  const std::optional<std::uint16_t> status = sent.error().status;
  // 410 means this Device left the identity: the supervisor must see it.
  if (status && *status != 410 && refused_for_good(*status)) return Outcome::dropped;
  return Outcome::ends_pass;
}

relay::RelayCallError store_failure(const Error& error) { return relay::relay_error(error.message()); }

Task<relay::RelayStatus> send(const app::App& app, relay::RelayCall call) {
  auto reply = co_await relay::send_relay_call(relay_link::relay_client(app).client_state(), std::move(call));
  if (!reply.ok()) co_return std::move(reply).error();
  co_return std::monostate{};
}

// The request for one entry; an id that cannot go into a path is refused
// here as the relay would refuse it, for good.
relay::RelayResult<relay::RelayCall> upload_call(const store::OutboxEntry& entry, const std::string& relay,
                                                 const std::string& token) {
  relay::RelayCall call;
  call.method = "PUT";
  call.bearer = token;
  if (entry.kind == "file") {
    auto id = relay::relay_path_segment(entry.id);
    if (!id.ok()) return relay::relay_error(id.error().message, 400);
    call.url = relay + "/v1/files/" + *id;
    if (entry.group_name) call.url += relay::relay_query({{"group", *entry.group_name}});
    call.body = std::string(entry.ciphertext.begin(), entry.ciphertext.end());
    call.content_type = "application/octet-stream";
    call.timeout = relay::relay_file_timeout;
  } else {
    call.url = relay + "/v1/blobs";
    call.body = blob_upload_body(entry);
  }
  return call;
}

// Entries the relay took or refused, removed from the store together so
// that a pass over many entries commits once per batch rather than once
// per entry. Until their removal commits the pass reads past them by queue
// position; a process that ends first sends them again, as it would an
// entry whose own removal had not committed.
class TakenEntries {
 public:
  explicit TakenEntries(app::App& app) : app_(app) {}
  TakenEntries(const TakenEntries&) = delete;
  TakenEntries& operator=(const TakenEntries&) = delete;
  // A pass that ends without removing them (cancelled) still tries.
  ~TakenEntries() { (void)remove(); }

  // Where the next read starts: past every entry taken.
  std::int64_t read_after() const { return after_; }
  bool empty() const { return ids_.empty(); }
  // Notes the entry as gone; true when the batch is full. A dropped
  // credentials blob clears credentials_uploaded at once.
  bool add(const store::QueuedOutboxEntry& queued, bool dropped) {
    if (dropped && queued.entry.kind == "credentials") {
      app_.roster.state.with_lock([](roster::RosterState& state) { state.credentials_uploaded = false; });
    }
    ids_.push_back(queued.entry.id);
    after_ = queued.position;
    return ids_.size() >= taken_entries_batch;
  }
  // Deletes them and writes the metadata row from the state as it stands
  // now, in one transaction; the next read starts at the head again, where
  // a slot entry rewritten meanwhile waits. Only the metadata fields are
  // copied, since nothing else is written.
  Status remove() {
    if (ids_.empty()) return ok_status();
    store::RosterState metadata;
    app_.roster.state.with_lock([&](const roster::RosterState& state) {
      metadata.auto_review = state.auto_review;
      metadata.last_seq = state.last_seq;
      metadata.machine_blob_hash = state.machine_blob_hash;
      metadata.credentials_uploaded = state.credentials_uploaded;
    });
    ZELTO_TRY_STATUS(store::remove_outbox_entries(app_.store, ids_, metadata));
    ids_.clear();
    after_ = 0;
    return ok_status();
  }

 private:
  static constexpr std::size_t taken_entries_batch = 64;
  app::App& app_;
  std::vector<std::string> ids_;
  std::int64_t after_ = 0;
};

struct DeleteQueue {
  std::vector<std::string> store::RosterState::*list;
  std::string_view path;
  void (*log_drop)(const relay::RelayCallError& error, const std::string& item);
};

void log_group_drop(const relay::RelayCallError& error, const std::string&) {
  log::warn(sync_log_target, relay_refused_group_delete_text, {{"error", error.message}});
}

void log_blob_drop(const relay::RelayCallError& error, const std::string& id) {
  log::debug(sync_log_target, relay_had_no_blob_text, {{"error", error.message}, {"id", id}});
}

Task<relay::RelayStatus> send_deletes(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                      DeleteQueue queue) {
  for (;;) {
    const std::optional<std::string> head = app->roster.state.with_lock([&](const roster::RosterState& state) {
      const std::vector<std::string>& items = state.*queue.list;
      return items.empty() ? std::nullopt : std::optional<std::string>(items.front());
    });
    if (!head) co_return std::monostate{};

    relay::RelayStatus sent = std::monostate{};
    if (auto segment = relay::relay_path_segment(*head); segment.ok()) {
      relay::RelayCall call;
      call.method = "DELETE";
      call.url = relay + std::string(queue.path) + *segment;
      call.bearer = token;
      sent = co_await send(*app, std::move(call));
    } else {
      sent = relay::relay_error(segment.error().message, 400);
    }
    switch (delete_outcome(sent)) {
      case Outcome::done: break;
      case Outcome::dropped: queue.log_drop(sent.error(), *head); break;
      case Outcome::busy:
      case Outcome::ends_pass: co_return std::move(sent).error();
    }
    app->roster.state.with_lock([&](roster::RosterState& state) { std::erase(state.*queue.list, *head); });
    // A failure is logged; memory holds the truth.
    co_await run_blocking([&] { (void)roster::save_state_unless_muted(*app); });
  }
}

}  // namespace

UploadOutcome upload_outcome(const relay::RelayStatus& sent) {
  if (sent.ok()) return Outcome::done;
  const std::optional<std::uint16_t> status = sent.error().status;
  if (!status) return Outcome::ends_pass;
  if (*status == 429) return Outcome::busy;
  if (refused_for_good(*status)) return Outcome::dropped;  // 410 included: the relay will not take it
  return Outcome::ends_pass;
}

// From this size on an entry's body, megabytes of base64 for a tunnel's
// chunk, is written on the blocking pool: the uploads share the home
// loop's thread with the relay link and the sync's fetches.
constexpr std::size_t body_written_aside_bytes = 256 * 1024;

Task<relay::RelayStatus> upload_outbox_entry(const app::App& app, const store::OutboxEntry& entry,
                                             const std::string& relay, const std::string& token) {
  const auto make_call = [&] { return upload_call(entry, relay, token); };
  // An if, not a conditional expression: g++ destroys the result of a
  // co_await inside one twice.
  relay::RelayResult<relay::RelayCall> call = relay::relay_error(std::string());
  if (entry.ciphertext.size() >= body_written_aside_bytes) {
    call = co_await run_blocking(make_call);
  } else {
    call = make_call();
  }
  if (!call.ok()) co_return std::move(call).error();
  co_return co_await send(app, std::move(*call));
}

std::string blob_upload_body(const store::OutboxEntry& entry) {
  constexpr std::size_t room_for_the_rest = 256;
  std::string body;
  body.reserve((entry.ciphertext.size() + 2) / 3 * 4 + entry.id.size() + entry.kind.size() +
               (entry.recipient ? entry.recipient->size() : 0) + (entry.slot_name ? entry.slot_name->size() : 0) +
               (entry.group_name ? entry.group_name->size() : 0) + room_for_the_rest);
  body += R"({"ciphertext":")";
  append_base64(body, entry.ciphertext, Base64::url_safe_unpadded);
  body += '"';
  if (entry.group_name) {
    body += R"(,"group":)";
    json::write_json_string(body, *entry.group_name);
  }
  body += R"(,"id":)";
  json::write_json_string(body, entry.id);
  if (entry.slot_name) body += entry.slot_keep_first ? R"(,"keep_first":true)" : R"(,"keep_first":false)";
  body += R"(,"kind":)";
  json::write_json_string(body, entry.kind);
  body += R"(,"recipient_machine_pubkey":)";
  if (entry.recipient) {
    json::write_json_string(body, *entry.recipient);
  } else {
    body += "null";
  }
  if (entry.slot_name) {
    body += R"(,"slot":)";
    json::write_json_string(body, *entry.slot_name);
  }
  body += '}';
  return body;
}

roster::BlobOut blob_out_of(const store::OutboxEntry& entry) {
  roster::BlobOut blob;
  blob.id = entry.id;
  blob.kind = entry.kind;
  blob.recipient_machine_pubkey = entry.recipient;
  blob.ciphertext = encode_base64url(entry.ciphertext);
  blob.slot = entry.slot_name;
  blob.keep_first = entry.slot_keep_first;
  blob.group = entry.group_name;
  return blob;
}

Task<relay::RelayStatus> upload_outbox(std::shared_ptr<app::App> app, std::string relay, std::string token) {
  // When the relay first answered 429 for the entry at the head.
  std::optional<std::pair<std::string, Clock::TimePoint>> busy_since;
  // Whether the relay may wait no longer for the entry: it was busy the
  // whole limit. Otherwise pauses before the same entry goes again.
  const auto busy_too_long = [&](const std::string& id) {
    const Clock::TimePoint now = app->clock.now();
    if (!busy_since || busy_since->first != id) busy_since.emplace(id, now);
    return now - busy_since->second >= busy_relay_limit;
  };
  TakenEntries taken(*app);
  for (;;) {
    Result<std::optional<store::QueuedOutboxEntry>> peeked =
        co_await run_blocking([&] { return store::peek_outbox_after(app->store, taken.read_after()); });
    if (!peeked.ok()) co_return store_failure(peeked.error());
    if (!*peeked) {
      if (taken.empty()) co_return std::monostate{};
      // The queue is empty only once what was taken is gone and nothing
      // waits at the head either.
      if (Status removed = co_await run_blocking([&] { return taken.remove(); }); !removed.ok()) co_return store_failure(removed.error());
      continue;
    }
    const store::OutboxEntry& entry = (*peeked)->entry;

    relay::RelayStatus sent = co_await upload_outbox_entry(*app, entry, relay, token);
    const Outcome outcome = upload_outcome(sent);
    if (outcome == Outcome::busy || outcome == Outcome::ends_pass) {
      if (Status removed = co_await run_blocking([&] { return taken.remove(); }); !removed.ok()) co_return store_failure(removed.error());
    }
    if (outcome == Outcome::busy) {
      if (busy_too_long(entry.id)) co_return std::move(sent).error();
      co_await app->clock.sleep_until(app->clock.now() + busy_relay_pause);
      continue;
    }
    busy_since.reset();
    if (outcome == Outcome::ends_pass) co_return std::move(sent).error();
    if (outcome == Outcome::dropped) {
      log::warn(sync_log_target, relay_rejected_blob_text, {{"error", sent.error().message}, {"kind", entry.kind}});
    }
    if (taken.add(**peeked, outcome == Outcome::dropped)) {
      if (Status removed = co_await run_blocking([&] { return taken.remove(); }); !removed.ok()) co_return store_failure(removed.error());
    }
  }
}

Task<relay::RelayStatus> send_group_deletes(std::shared_ptr<app::App> app, std::string relay, std::string token) {
  return send_deletes(std::move(app), std::move(relay), std::move(token),
                      DeleteQueue{&store::RosterState::group_deletes, "/v1/groups/", &log_group_drop});
}

Task<relay::RelayStatus> send_blob_deletes(std::shared_ptr<app::App> app, std::string relay, std::string token) {
  return send_deletes(std::move(app), std::move(relay), std::move(token),
                      DeleteQueue{&store::RosterState::blob_deletes, "/v1/blobs/", &log_blob_drop});
}

}  // namespace zelto::sync
