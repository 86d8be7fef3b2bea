#include "runner/src/devices/sync/blob_application.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/sync/chat_blob_application.hpp"
#include "runner/src/devices/sync/machine_blob_application.hpp"
#include "runner/src/devices/sync/roster_blob_application.hpp"
#include "runner/src/devices/sync/sealed_blob_application.hpp"
#include "runner/src/devices/sync/bad_blob_log.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_room.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_credentials.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::sync {
namespace {

// A blob that does not open is the blob's own fault: it passes.
Status warn_unopened(app::App& app, std::string_view text, const Error& error) {
  warn_bad_blob(app, text, {{"error", error}});
  return ok_status();
}

bool is_sealed_kind(std::string_view kind) {
  return kind == sealing::kind_job || kind == sealing::kind_request || kind == sealing::kind_response ||
         kind == sealing::kind_job_cancel || kind == sealing::kind_job_result;
}

bool is_sealed_message_kind(std::string_view kind) {
  return kind == sealing::kind_request || kind == sealing::kind_response;
}

// A request's or a response's blob decoded and opened, as apply_relay_blob
// opens every sealed kind.
SealedMessage open_relay_message(const BlobContext& context, const roster::BlobIn& blob) {
  const Result<std::vector<std::uint8_t>> bytes = roster::decode_blob_ciphertext(blob.ciphertext);
  if (!bytes.ok()) {
    count_bad_blob(*context.app);
    return std::monostate{};
  }
  if (!identity::decode_account_key(context.machine.account_dek)) return std::monostate{};
  Result<keys::MachineKeys> machine_keys = keys::machine_keys_from_text(context.machine.machine_secret);
  if (!machine_keys.ok()) return std::monostate{};
  return open_sealed_message(context, *machine_keys, SealedBlob{blob.id, blob.kind, *bytes});
}

// The error is that of a store that could not take what the blob holds.
Status apply_envelope(const BlobContext& context, const std::string& kind, const sealing::AccountKey key,
                      std::span<const std::uint8_t> bytes) {
  app::App& app = *context.app;
  if (kind == sealing::kind_roster) {
    auto opened = sealing::open_roster_blob(key, sealing::kind_roster, bytes);
    if (!opened.ok()) return warn_unopened(app, roster_blob_text, opened.error());
    return apply_roster_blob(app, std::move(*opened));
  }
  if (kind == sealing::kind_machine) {
    auto opened = sealing::open_machine_blob(key, sealing::kind_machine, bytes);
    if (!opened.ok()) return warn_unopened(app, machine_blob_text, opened.error());
    return apply_machine_blob(app, *context.held_machines, std::move(*opened));
  }
  if (kind == sealing::kind_credentials) {
    auto opened = sealing::open_credentials_blob(key, bytes);
    if (!opened.ok()) return warn_unopened(app, credentials_blob_text, opened.error());
    return credentials::apply_synced_credentials(app, *opened);
  }
  count_bad_blob(app);
  return ok_status();
}

bool is_applied(const roster::RosterState& state, const std::string& id) {
  return std::find(state.applied_blobs.begin(), state.applied_blobs.end(), id) != state.applied_blobs.end();
}

// The chat change a chat blob holds; nothing (after a warning when it does
// not open) when it holds none.
std::optional<chat::ChatBlob> open_chat_relay_blob(const BlobContext& context, const roster::BlobIn& blob) {
  const Result<std::vector<std::uint8_t>> bytes = roster::decode_blob_ciphertext(blob.ciphertext);
  if (!bytes.ok()) {
    count_bad_blob(*context.app);
    return std::nullopt;
  }
  const std::optional<identity::AccountKey> account_key = identity::decode_account_key(context.machine.account_dek);
  if (!account_key) return std::nullopt;
  auto opened = sealing::open_chat_blob(sealing::AccountKey(*account_key), sealing::kind_chat, *bytes);
  if (!opened.ok()) {
    (void)warn_unopened(*context.app, chat_blob_text, opened.error());
    return std::nullopt;
  }
  return std::move(*opened);
}

// A blob's id among the applied ones, taken back unless the blob was
// applied: also when the pass is cancelled while it waits (the link
// dropped while a request's blob was being opened), so the blob is fetched
// and applied again rather than lost.
class AppliedMark {
 public:
  AppliedMark(app::App& app, std::string id) : app_(app), id_(std::move(id)) {}
  AppliedMark(const AppliedMark&) = delete;
  AppliedMark& operator=(const AppliedMark&) = delete;
  ~AppliedMark() {
    if (kept_) return;
    roster::room(app_).state.with_lock([&](roster::RosterState& s) { std::erase(s.applied_blobs, id_); });
  }
  void keep() { kept_ = true; }

 private:
  app::App& app_;
  std::string id_;
  bool kept_ = false;
};

}  // namespace

Task<AppliedRun> apply_relay_blobs_once(const BlobContext& context, std::span<const roster::BlobIn> blobs) {
  app::App& app = *context.app;
  AppliedRun run;
  // A run of chat blobs is opened first and stored together; the ids of
  // those stored are recorded once the run is applied, so a save meanwhile
  // never lists as applied a change the store does not hold yet.
  std::vector<chat::ChatBlob> chat_run;
  // Where in `blobs` each opened change and each id new to this run stands.
  std::vector<std::size_t> opened_at;
  std::vector<std::size_t> fresh_at;
  std::unordered_set<std::string_view> run_ids;
  // Which of this listing's ids the Device had applied, read in one pass
  // over the held ids (again after each wait, when others may have
  // changed them), not once for each blob of the page.
  std::unordered_set<std::string_view> applied_here;
  std::unordered_set<std::string_view> listed;
  listed.reserve(blobs.size());
  for (const roster::BlobIn& blob : blobs) listed.emplace(blob.id);
  const auto read_applied_here = [&] {
    applied_here.clear();
    roster::room(app).state.with_lock([&](const roster::RosterState& s) {
      for (const std::string& id : s.applied_blobs) {
        if (auto at = listed.find(id); at != listed.end()) applied_here.insert(*at);
      }
    });
  };
  read_applied_here();
  // Records what the store took of the run of chat blobs before
  // blobs[end]; whether all of it went in.
  const auto settle_chat_run = [&](std::size_t end, AppliedRun stored) {
    const std::size_t stored_end = stored.complete() ? end : opened_at[stored.passed];
    std::vector<std::string_view> stored_ids;
    stored_ids.reserve(fresh_at.size());
    for (const std::size_t at : fresh_at) {
      if (at < stored_end) stored_ids.emplace_back(blobs[at].id);
    }
    roster::room(app).state.with_lock([&](roster::RosterState& s) { relay_link::remember_applied_blobs(s, stored_ids); });
    applied_here.insert(stored_ids.begin(), stored_ids.end());
    run.passed = stored_end;
    run.failure = std::move(stored.failure);
    chat_run.clear();
    opened_at.clear();
    fresh_at.clear();
    run_ids.clear();
    return run.complete();
  };
  const auto store_chat_run = [&] { return apply_chat_blobs(app, chat_run); };
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const roster::BlobIn& blob = blobs[i];
    if (blob.kind != sealing::kind_chat) {
      if (fresh_at.empty()) {
        run.passed = i;
      } else if (!settle_chat_run(i, co_await run_blocking(store_chat_run))) {
        co_return run;
      }
      run.failure = co_await apply_relay_blob_once(context, blob);
      if (!run.complete()) co_return run;
      run.passed = i + 1;
      read_applied_here();
      continue;
    }
    if (run_ids.contains(blob.id) || applied_here.contains(blob.id)) continue;
    fresh_at.push_back(i);
    run_ids.emplace(blob.id);
    if (std::optional<chat::ChatBlob> opened = open_chat_relay_blob(context, blob)) {
      chat_run.push_back(std::move(*opened));
      opened_at.push_back(i);
    }
  }
  if (fresh_at.empty()) {
    run.passed = blobs.size();
  } else {
    settle_chat_run(blobs.size(), co_await run_blocking(store_chat_run));
  }
  co_return run;
}

Task<Status> apply_relay_blob_once(const BlobContext& context, const roster::BlobIn& blob) {
  const bool fresh = roster::room(*context.app).state.with_lock([&](roster::RosterState& s) {
    if (is_applied(s, blob.id)) return false;
    relay_link::remember_applied_blob(s, blob.id);
    return true;
  });
  if (!fresh) co_return ok_status();
  AppliedMark mark(*context.app, blob.id);
  Status applied = co_await apply_relay_blob(context, blob);
  if (applied.ok()) mark.keep();
  co_return applied;
}

Task<Status> apply_relay_blob(const BlobContext& context, const roster::BlobIn& blob) {
  if (blob.kind == sealing::kind_chat) {
    if (std::optional<chat::ChatBlob> opened = open_chat_relay_blob(context, blob)) {
      co_return co_await run_blocking([&] { return apply_chat_blob(*context.app, *opened); });
    }
    co_return ok_status();
  }
  if (is_sealed_message_kind(blob.kind)) {
    // Decoded and opened on the blocking pool while the pass waits: the
    // home loop's thread, which the pass shares with the relay link and
    // the uploads, is not held for the megabyte a tunnel's chunk carries.
    SealedMessage message = co_await run_blocking([&] { return open_relay_message(context, blob); });
    co_await hand_sealed_message(context, std::move(message), blob.id);
    co_return ok_status();
  }
  const Result<std::vector<std::uint8_t>> bytes = roster::decode_blob_ciphertext(blob.ciphertext);
  if (!bytes.ok()) {
    count_bad_blob(*context.app);
    co_return ok_status();
  }
  const std::optional<identity::AccountKey> account_key = identity::decode_account_key(context.machine.account_dek);
  if (!account_key) co_return ok_status();
  const sealing::AccountKey key(*account_key);
  if (!is_sealed_kind(blob.kind)) {
    co_return co_await run_blocking([&] { return apply_envelope(context, blob.kind, key, *bytes); });
  }
  Result<keys::MachineKeys> machine_keys = keys::machine_keys_from_text(context.machine.machine_secret);
  if (!machine_keys.ok()) co_return ok_status();
  const SealedBlob sealed{blob.id, blob.kind, *bytes};
  co_return co_await apply_sealed_blob(context, *machine_keys, sealed);
}

}  // namespace zelto::sync
