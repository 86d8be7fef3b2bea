/*
 * Builds one JSON object from several sources read one after another: a copy of the roster state,
 * the identity and relay settings, the App's chat and turn views, the credentials record and the
 * model catalog. Each source is read on its own, with no lock held over the whole, so parts read
 * later can be newer than the roster copy. A value that is absent, such as the relay address, is
 * written as an empty JSON value, so its key is still there.
 */
#include "runner/src/state/roster/status_snapshot.hpp"

#include <string>

#include "base/src/base/user_agent.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/identity/short_fingerprint.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/records/roster/provider_status.hpp"
#include "runner/src/state/roster/runner_views.hpp"

namespace zelto::roster {

json::Value status_snapshot(app::App& app) {
  // Devices, bots, chats and routines below all come from this one copy, so they agree with each
  // other, and the views are called without the state lock, which chat_view requires.
  const RosterState state = app.roster.state.copy();
  const auto machine = identity::machine_record(app);
  const auto own_id = identity::this_device_id(app);
  json::Object snapshot;
  snapshot.set("version", std::string(program_version));
  snapshot.set("has_identity", machine.has_value());
  snapshot.set("is_identity_device", identity::holds_identity_file(app));
  snapshot.set("identity_id", machine ? json::Value(identity::short_fingerprint(machine->identity_pubkey)) : json::Value());
  snapshot.set("this_device_id", own_id ? json::Value(*own_id) : json::Value());
  const auto url = relay_link::relay_url(app);
  snapshot.set("relay_url", url ? json::Value(*url) : json::Value());
  snapshot.set("relay_connected", app.relay_link.connected.load());
  snapshot.set("relay_update_required", app.relay_link.update_required.load());
  const auto error = relay_link::relay_error_for_clients(app);
  snapshot.set("relay_error", error ? roster::write_relay_error_value(*error) : json::Value());

  snapshot.set("devices", json::Array(device_views(state, own_id)));
  json::Array bots;
  for (const auto& bot : state.bots) bots.push_back(json::to_value(bot));
  snapshot.set("bots", std::move(bots));
  json::Array chats;
  // The chats share one page's budget, so the whole reply fits a frame.
  std::size_t budget = max_page_bytes;
  // The budget goes in by reference, so each chat gets what the chats before it left; the order of
  // the chats decides which of them can run short.
  for (const auto& chat : state.chats) chats.push_back(app.roster.views->chat_view(app, chat, budget));
  snapshot.set("chats", std::move(chats));
  json::Array routines;
  for (const auto& routine : state.routines) routines.push_back(app.roster.views->routine_view(app, routine));
  snapshot.set("routines", std::move(routines));
  snapshot.set("auto_review", json::to_value(state.auto_review));

  // Only the list is made under the credentials lock; the JSON is written from it after the lock
  // is released.
  const auto statuses = app.credentials.record.with_lock(
      [&](const credentials::Credentials& c) { return credentials::credentials_service(app).list_provider_statuses(c); });
  json::Array providers;
  for (const auto& status : statuses) providers.push_back(roster::write_provider_status_value(status));
  snapshot.set("providers", std::move(providers));
  snapshot.set("models", json::Array(model_views(*plugin_host::catalog_source(app).current())));
  json::Array running_chats;
  // The ids and the turns below come from two separate calls, so a turn that starts or ends in
  // between can show in one list and not the other.
  for (auto& id : app.roster.views->running_chat_ids(app)) running_chats.emplace_back(std::move(id));
  snapshot.set("running_chat_ids", std::move(running_chats));
  json::Array running_turns;
  for (const auto& turn : app.roster.views->running_turn_list(app)) running_turns.push_back(json::to_value(turn));
  snapshot.set("running_turns", std::move(running_turns));
  return snapshot;
}

}  // namespace zelto::roster
