#include "runner/src/devices/sync/sync_supervisor.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "base/src/base/async/race.hpp"
#include "base/src/base/async/yield.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/devices/sync/relay_presence.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::sync {
namespace {

constexpr std::uint16_t unauthorized = 401;
constexpr std::uint16_t not_found = 404;
constexpr std::uint16_t gone = 410;
constexpr std::uint16_t upgrade_required = 426;

bool has_status(const relay::RelayCallError& error, std::uint16_t status) { return error.status == status; }

bool holds_identity(app::App& app) {
  return app.identity.file.with_lock([](const std::optional<identity::IdentityFile>& file) { return file.has_value(); });
}

std::optional<std::string> machine_secret(const app::App& app) {
  const std::optional<identity::MachineFile> record = identity::machine_record(app);
  return record ? std::optional<std::string>(record->machine_secret) : std::nullopt;
}

// Waits until the refusal is no longer the relay status (setting the relay,
// the same one included, clears it) or another machine record is in place.
Task<void> stop_for_refused_device(app::App& app) {
  log::error(sync_log_target, refused_device_text);
  const roster::RelayError refused{std::string(refused_device_text), true};
  relay_link::set_relay_status(app, refused);
  const std::optional<std::string> refused_machine = machine_secret(app);
  for (;;) {
    const std::uint64_t mark = app.sync_wake.generation();
    if (app.relay_link.error.copy() != refused || machine_secret(app) != refused_machine) break;
    co_await app.sync_wake.wait_unless(mark);
  }
}

void flag_update_required(app::App& app) {
  if (!app.relay_link.update_required.exchange(true)) relay_link::broadcast_relay_status(app);
}

// What a notification may have changed that calls for a session at once:
// the relay to use (as set, or as the setting reads before a variable wins
// over it), or whether there is a machine to sync as.
struct RetrySettings {
  std::optional<std::string> relay;
  std::optional<std::string> relay_setting;
  bool has_machine = false;

  static RetrySettings of(app::App& app) {
    return {relay_link::relay_url(app), app.roster.settings.with_lock([](const roster::Settings& s) { return s.relay_url; }),
            identity::machine_record(app).has_value()};
  }
  friend bool operator==(const RetrySettings&, const RetrySettings&) = default;
};

// Ends at the deadline, at a wake (one since `wake_mark` ends it at once),
// or at a notification that changed the relay or the machine. Any other
// notification, a local write above all, leaves the timer to end it: while
// the relay is out of reach, a Device that writes often must not call it
// at the pace of its writes.
Task<void> wait_for_retry(app::App& app, Clock::TimePoint deadline, std::uint64_t wake_mark) {
  const RetrySettings settings = RetrySettings::of(app);
  for (;;) {
    Task<void> timer = app.clock.sleep_until(deadline);
    Task<void> notified = app.sync_wake.wait_unless(wake_mark);
    auto ended = co_await race(std::move(timer), std::move(notified));
    if (ended.index() == 0 || app.sync_wake.generation() != wake_mark) co_return;
    if (RetrySettings::of(app) != settings) co_return;
  }
}

}  // namespace

std::uint32_t sync_retry_delay_secs(std::uint32_t attempts, std::optional<std::uint16_t> status) {
  if (status == upgrade_required) return update_required_delay_secs;
  return std::uint32_t{1} << std::min(attempts, max_retry_exponent);
}

Task<bool> relay_refuses_sign_in(app::App& app) {
  relay_link::relay_client(app).forget_token();
  const std::optional<std::string> url = relay_link::relay_url(app);
  const std::optional<identity::MachineFile> record = identity::machine_record(app);
  if (!url || !record) co_return false;
  Result<keys::MachineKeys> keys = keys::machine_keys_from_text(record->machine_secret);
  if (!keys.ok()) co_return false;
  // A sign-in of its own, not the cached token: only the relay's answer to
  // this machine's fresh challenge is taken here.
  relay::RelayResult<std::string> token =
      co_await relay::sign_in_to_relay(relay_link::relay_client(app).client_state(), *url, std::move(*keys));
  co_return !token.ok() && (has_status(token.error(), not_found) || has_status(token.error(), gone));
}

Task<bool> relay_confirms_unpaired(std::shared_ptr<app::App> app) { co_return co_await relay_refuses_sign_in(*app); }

Task<void> run_sync_supervisor(std::shared_ptr<app::App> app, SyncSupervisorParts parts) {
  std::uint32_t attempts = 0;
  bool signed_in_again = false;
  std::uniform_int_distribution<std::uint32_t> jitter_millis(0, max_jitter_millis);
  for (;;) {
    const std::uint64_t wake_mark = app->sync_wake.generation();
    Task<relay::RelayStatus> session = parts.run_session(app, attempts);
    relay::RelayStatus ended = co_await std::move(session);
    if (ended.ok()) {
      attempts = 0;
      signed_in_again = false;
      // At once, but after the others: a session may end without waiting
      // (a brief sync with nothing to do), and the loop must not starve
      // whoever is to stop it.
      co_await yield_to_others();
      continue;
    }
    const relay::RelayCallError error = std::move(ended).error();
    const bool was_connected = reset_sync_session(*app);
    const bool refused_token = has_status(error, unauthorized);
    if (!refused_token || was_connected) signed_in_again = false;
    if (refused_token) relay_link::relay_client(*app).forget_token();

    if (has_status(error, gone)) {
      // A stray 410 only backs off; one the relay stands by stops the sync.
      Task<bool> check = parts.confirm_unpaired(app);
      const bool confirmed = co_await std::move(check);
      if (confirmed) {
        co_await stop_for_refused_device(*app);
        attempts = 0;
        continue;
      }
    }
    if (has_status(error, upgrade_required)) {
      flag_update_required(*app);
    } else if (!refused_token && !was_connected) {
      const bool unknown_machine = has_status(error, not_found) && !holds_identity(*app);
      relay_link::set_relay_status(*app, roster::RelayError{error.message, unknown_machine});
    }
    if (refused_token && !signed_in_again) {
      signed_in_again = true;
      log::info(sync_log_target, signing_in_again_text, {{"error", error.message}});
      continue;
    }
    if (app->sync_wake.generation() != wake_mark) {
      log::info(sync_log_target, connecting_after_wake_text, {{"error", error.message}});
      continue;
    }
    if (attempts < std::numeric_limits<std::uint32_t>::max()) ++attempts;
    const std::uint32_t delay_secs = sync_retry_delay_secs(attempts, error.status);
    log::warn(sync_log_target, relay_retry_text,
              {{"error", error.message}, {"retry_in", static_cast<std::uint64_t>(delay_secs)}});
    const auto delay = std::chrono::seconds(delay_secs) + std::chrono::milliseconds(jitter_millis(parts.jitter));
    const Clock::TimePoint deadline = app->clock.now() + std::chrono::duration_cast<Clock::Duration>(delay);
    co_await wait_for_retry(*app, deadline, wake_mark);
  }
}

}  // namespace zelto::sync
