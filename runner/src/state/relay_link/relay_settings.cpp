/*
 * Works out which relay URL applies and keeps the relay state that local clients are shown.
 * relay_url asks its sources in turn and stores no answer, so a changed setting counts from the
 * next call. set_relay_url saves the setting first and resets the token, the error and the update
 * flag after that. The two error setters compare and store under their own lock and call
 * broadcast_relay_status once it is released, because the broadcast takes those locks again.
 */
#include "runner/src/state/relay_link/relay_settings.hpp"

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/data_folder/settings_file.hpp"

namespace zelto::relay_link {

namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> text_variable(const app::AppEnvironment& environment, const char* name) {
  std::optional<std::string> value = environment.variable(name);
  if (!value || !json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> text_variable(const app::App& app, const char* name) {
  return text_variable(app.environment, name);
}

}  // namespace

std::optional<std::string> normalize_url_text(std::string_view text) {
  // White space goes before the slashes and is not trimmed a second time: " a/b// " gives "a/b",
  // "a /" keeps its space as "a ", and "///" gives none.
  std::string_view trimmed = text::trim_unicode(text);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> read_relay_url_setting(const app::App& app, const roster::Settings& settings) {
  if (const auto variable = text_variable(app, relay_url_variable); variable && !text::trim_unicode(*variable).empty()) {
    return normalize_url_text(*variable);
  }
  if (!settings.relay_url) return std::nullopt;
  return normalize_url_text(*settings.relay_url);
}

bool dev_mode_on(const app::AppEnvironment& environment) {
  const auto dev = text_variable(environment, dev_variable);
  return dev && !dev->empty() && *dev != "0";
}

std::optional<std::string> derive_dev_relay_url(const app::App& app) {
  if (!dev_mode_on(app.environment)) return std::nullopt;
  const auto address = app.environment.lan_address();
  const std::string host = address ? address->text() : "127.0.0.1";
  return "http://" + host + ":" + std::to_string(dev_relay_port);
}

std::optional<std::string> read_default_relay_url(const app::App& app) {
  const auto value = text_variable(app, default_relay_url_variable);
  if (!value) return std::nullopt;
  return normalize_url_text(*value);
}

std::optional<std::string> relay_url(const app::App& app) {
  // The settings lock covers this step only; the sources below are asked after it is released.
  if (auto setting = with_lock(app.roster.settings, [&](const roster::Settings& s) { return read_relay_url_setting(app, s); })) {
    return setting;
  }
  if (auto raw = text_variable(app, relay_url_variable); raw && !raw->empty()) return raw;
  if (auto machine = identity::machine_record(app); machine && machine->relay_url) return machine->relay_url;
  if (auto dev = derive_dev_relay_url(app)) return dev;
  return read_default_relay_url(app);
}

Status set_relay_url(app::App& app, std::optional<std::string_view> url) {
  const std::optional<std::string> normalized = url ? normalize_url_text(*url) : std::nullopt;
  Status written = app.roster.settings.with_lock([&](roster::Settings& settings) {
    // The file is written from the changed record, so the old one is copied whole first; a failed
    // write puts it back and memory does not run ahead of the file.
    const roster::Settings previous = settings;
    settings.relay_url = normalized;
    Status saved = data_folder::save_settings_file(app.home, settings);
    if (!saved.ok()) settings = previous;
    return saved;
  });
  // A failed save ends here, with the token, the stored error and the update flag untouched.
  if (!written.ok()) return written;
  app.relay_link.client->forget_token();
  const bool had_error = app.relay_link.error.with_lock([](std::optional<roster::RelayError>& error) {
    const bool had = error.has_value();
    error.reset();
    return had;
  });
  // Reads and clears the flag in one step. It stands outside the condition below, where a present
  // error would short-circuit the || and leave the flag set.
  const bool had_update = app.relay_link.update_required.exchange(false);
  if (had_error || had_update) broadcast_relay_status(app);
  // The sync task is woken even when the new URL equals the old one.
  app.sync_wake.notify_waiters();
  return {};
}

void set_relay_status(app::App& app, std::optional<roster::RelayError> error) {
  const bool changed = app.relay_link.error.with_lock([&](std::optional<roster::RelayError>& stored) {
    // Compared before the move below, which takes the value out of error.
    const bool same = stored == error;
    stored = std::move(error);
    return !same;
  });
  if (changed) broadcast_relay_status(app);
}

void set_incoming_store_error(app::App& app, std::optional<std::string> error) {
  const bool changed = app.relay_link.incoming_store_error.with_lock([&](std::optional<std::string>& stored) {
    if (stored == error) return false;
    stored = std::move(error);
    return true;
  });
  if (changed) broadcast_relay_status(app);
}

namespace {

std::optional<roster::RelayError> with_store_error(const app::App& app, std::optional<roster::RelayError> error) {
  if (error) return error;
  std::optional<std::string> store_error = app.relay_link.incoming_store_error.copy();
  if (!store_error) return std::nullopt;
  return roster::RelayError{std::move(*store_error), false};
}

}  // namespace

std::optional<roster::RelayError> relay_error_for_clients(const app::App& app) {
  return with_store_error(app, app.relay_link.error.copy());
}

roster::RelayStatus relay_status(const app::App& app) {
  roster::RelayStatus status;
  status.connected = app.relay_link.connected.load();
  status.url = relay_url(app);
  status.update_required = app.relay_link.update_required.load();
  status.error = relay_error_for_clients(app);
  return status;
}

void broadcast_relay_status(app::App& app) {
  roster::RelayStatus status;
  status.connected = app.relay_link.connected.load();
  status.update_required = app.relay_link.update_required.load();
  // Found before the error lock is taken, so the settings lock that relay_url needs is not nested
  // inside it.
  status.url = relay_url(app);
  // Reading the error and sending under one lock keeps a broadcast with an older relay error from
  // following one with a newer error. The store error is read inside, which fixes the lock order:
  // error first, incoming_store_error second. Code that holds the second must release it before it
  // calls this.
  app.relay_link.error.with_lock([&](const std::optional<roster::RelayError>& error) {
    status.error = with_store_error(app, error);
    roster::broadcast_event(app, roster::RelayStatusEvent{std::move(status)});
  });
}

}  // namespace zelto::relay_link
