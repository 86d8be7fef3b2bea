#include "runner/src/app/roster_changes.hpp"

#include <algorithm>
#include <cmath>

#include "base/src/base/log.hpp"
#include "base/src/base/user_agent.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/app/devices.hpp"
#include "runner/src/app/identity_state.hpp"
#include "runner/src/app/relay_settings.hpp"
#include "runner/src/data_folder/atomic_file.hpp"
#include "runner/src/data_folder/finite_json.hpp"
#include "runner/src/data_folder/paths.hpp"
#include "runner/src/identity/short_fingerprint.hpp"
#include "runner/src/local_store/message_rows.hpp"
#include "runner/src/local_store/roster_tables.hpp"
#include "runner/src/records/plain_file_name.hpp"
#include "runner/src/records/roster_blob.hpp"

namespace zelto::app {

void broadcast_event(App& app, roster::Event event) {
  if (app.muted.load() && roster::is_dropped_while_muted(roster::event_name(event))) return;
  // Nobody to write the text for.
  if (app.events.receiver_count() == 0) return;
  app.events.send(roster::share_event(std::move(event)));
}

void save_state(App& app) {
  const store::RosterState copy = app.state.with_lock([](const RosterState& s) { return store::RosterState(s); });
  if (Status saved = store::save_roster_tables(app.store, copy); !saved.ok()) {
    log::error("zelto::app", saving_state_text, {{"error", saved.error()}});
  }
}

void save_state_unless_muted(App& app) {
  if (!app.muted.load()) save_state(app);
}

void commit_roster_change(App& app) {
  save_state_unless_muted(app);
  publish_roster(app);
  broadcast_event(app, roster_changed_event(app));
}

roster::Event roster_changed_event(App& app) {
  const auto own_id = this_device_id(app);
  const auto catalog = app.catalog->current();
  roster::RosterChangedData data;
  app.state.with_lock([&](const RosterState& s) {
    data.devices = device_views(s, own_id);
    data.bots = s.bots;
    data.chats.reserve(s.chats.size());
    for (const auto& chat : s.chats) data.chats.push_back(chat::ChatView{chat.meta, chat.unread_count, chat.usage});
    data.routines.reserve(s.routines.size());
    for (const auto& routine : s.routines) data.routines.push_back(app.views->routine_view(app, routine));
    data.auto_review = s.auto_review;
    app.credentials.with_lock([&](const credentials::Credentials& c) {
      data.providers = app.credentials_service->list_provider_statuses(c);
    });
  });
  data.models = model_views(*catalog);
  return roster::RosterChangedEvent{std::move(data)};
}

void publish_roster(App& app) {
  const auto key = load_account_key(app);
  if (!key) return;
  roster::RosterBlob blob = app.state.with_lock([](const RosterState& s) {
    roster::RosterBlob copy;
    copy.bots = s.bots;
    copy.chats.reserve(s.chats.size());
    for (const auto& chat : s.chats) copy.chats.push_back(chat.meta);
    copy.routines = s.routines;
    copy.auto_review = s.auto_review;
    return copy;
  });
  blob.updated_at = app.clock.wall_seconds();
  Result<std::string> text = data_folder::finite_json(blob);
  if (!text.ok()) {
    log::error("zelto::app", encrypting_roster_text, {{"error", text.error()}});
    return;
  }
  auto sealed = app.sealer->seal_envelope(*key, "roster", *text);
  if (!sealed.ok()) {
    log::error("zelto::app", encrypting_roster_text, {{"error", sealed.error()}});
    return;
  }
  queue_identity_blob(app, "roster", std::string("roster"), std::nullopt, std::move(*sealed));
}

void remember_applied_blob(store::RosterState& state, std::string_view id) {
  auto& ids = state.applied_blobs;
  std::erase(ids, id);
  ids.emplace_back(id);
  if (ids.size() > store::max_applied_blobs) ids.erase(ids.begin(), ids.end() - store::max_applied_blobs);
}

Status enqueue_outbox_entry(App& app, const store::OutboxEntry& entry) {
  // Only what queue_outbox_blob writes: the metadata row, the devices and
  // the chats (not the bots, routines or id lists, whose copy would cost
  // more than the write).
  const store::RosterState copy = app.state.with_lock([&](RosterState& s) {
    remember_applied_blob(s, entry.id);
    store::RosterState written;
    written.devices = s.devices;
    written.chats = s.chats;
    written.auto_review = s.auto_review;
    written.last_seq = s.last_seq;
    written.machine_blob_hash = s.machine_blob_hash;
    written.credentials_uploaded = s.credentials_uploaded;
    return written;
  });
  Status queued = store::queue_outbox_blob(app.store, entry, copy);
  if (!queued.ok()) {
    app.state.with_lock([&](RosterState& s) { std::erase(s.applied_blobs, entry.id); });
    log::error("zelto::app", queueing_relay_blob_text, {{"error", queued.error()}, {"kind", entry.kind}});
    return queued;
  }
  app.sync_wake.notify_waiters();
  return {};
}

Result<std::filesystem::path> attachment_file_path(const std::filesystem::path& home, std::string_view attachment_id) {
  if (!chat::is_plain_file_name(attachment_id)) return fail(std::string(invalid_attachment_id_text));
  return data_folder::files_folder_path(home) / attachment_id;
}

Status upload_attachment(App& app, const std::optional<std::string>& chat_id, std::string_view attachment_id) {
  auto path = attachment_file_path(app.home, attachment_id);
  if (!path.ok()) return std::move(path).error();
  const auto key = load_account_key(app);
  if (!key) return {};
  auto bytes = data_folder::read_file_bytes(*path);
  if (!bytes.ok()) return std::move(bytes).error();
  auto sealed = app.sealer->seal_envelope(*key, "file", *bytes);
  if (!sealed.ok()) return std::move(sealed).error();
  queue_file_blob(app, attachment_id, chat_id, std::move(*sealed));
  return {};
}

void queue_file_blob(App& app, std::string_view attachment_id, const std::optional<std::string>& chat_id,
                     std::vector<std::uint8_t> ciphertext) {
  store::OutboxEntry entry;
  entry.id = std::string(attachment_id);
  entry.kind = "file";
  entry.ciphertext = std::move(ciphertext);
  if (chat_id) entry.group_name = store::chat_group_name(*chat_id);
  (void)enqueue_outbox_entry(app, entry);
}

void wake_sync(App& app) {
  app.relay->rebuild_http_client();
  app.sync_wake.wake();
}

json::Value status_snapshot(App& app) {
  const RosterState state = app.state.copy();
  const auto machine = app.machine_record();
  const auto own_id = this_device_id(app);
  json::Object snapshot;
  snapshot.set("version", std::string(program_version));
  snapshot.set("has_identity", machine.has_value());
  snapshot.set("is_identity_device", app.holds_identity_file());
  snapshot.set("identity_id", machine ? json::Value(identity::short_fingerprint(machine->identity_pubkey)) : json::Value());
  snapshot.set("this_device_id", own_id ? json::Value(*own_id) : json::Value());
  const auto url = relay_url(app);
  snapshot.set("relay_url", url ? json::Value(*url) : json::Value());
  snapshot.set("relay_connected", app.relay_connected.load());
  snapshot.set("relay_update_required", app.relay_update_required.load());
  const auto error = app.relay_error.copy();
  snapshot.set("relay_error", error ? roster::write_relay_error_value(*error) : json::Value());

  snapshot.set("devices", json::Array(device_views(state, own_id)));
  json::Array bots;
  for (const auto& bot : state.bots) bots.push_back(json::to_value(bot));
  snapshot.set("bots", std::move(bots));
  json::Array chats;
  for (const auto& chat : state.chats) chats.push_back(app.views->chat_view(app, chat));
  snapshot.set("chats", std::move(chats));
  json::Array routines;
  for (const auto& routine : state.routines) routines.push_back(app.views->routine_view(app, routine));
  snapshot.set("routines", std::move(routines));
  snapshot.set("auto_review", json::to_value(state.auto_review));

  const auto statuses = app.credentials.with_lock(
      [&](const credentials::Credentials& c) { return app.credentials_service->list_provider_statuses(c); });
  json::Array providers;
  for (const auto& status : statuses) providers.push_back(roster::write_provider_status_value(status));
  snapshot.set("providers", std::move(providers));
  snapshot.set("models", json::Array(model_views(*app.catalog->current())));
  json::Array running_chats;
  for (auto& id : app.views->running_chat_ids(app)) running_chats.emplace_back(std::move(id));
  snapshot.set("running_chat_ids", std::move(running_chats));
  json::Array running_turns;
  for (const auto& turn : app.views->running_turn_list(app)) running_turns.push_back(json::to_value(turn));
  snapshot.set("running_turns", std::move(running_turns));
  return snapshot;
}

void add_script_usage(App& app, std::string_view chat_id, const agent::AssistantMessage& reply) {
  const agent::Usage& usage = reply.usage;
  const double now = app.clock.wall_seconds();
  std::optional<chat::ChatUsage> updated = app.state.with_lock([&](RosterState& s) -> std::optional<chat::ChatUsage> {
    const auto found = std::find_if(s.chats.begin(), s.chats.end(),
                                    [&](const chat::Chat& chat) { return chat.meta.id == chat_id; });
    if (found == s.chats.end()) return std::nullopt;
    chat::ChatUsage& account = found->usage ? *found->usage : found->usage.emplace();
    const std::uint64_t prompt =
        chat::add_saturating(chat::add_saturating(usage.input, usage.cache_read), usage.cache_write);
    account.input_tokens = chat::add_saturating(account.input_tokens, prompt);
    account.output_tokens = chat::add_saturating(account.output_tokens, usage.output);
    account.cache_read_tokens = chat::add_saturating(account.cache_read_tokens, usage.cache_read);
    if (const double cost = account.cost_usd + usage.cost.total; std::isfinite(usage.cost.total) && std::isfinite(cost)) {
      account.cost_usd = cost;
    }
    account.updated_at = now;
    return account;
  });
  if (!updated) return;
  save_state_unless_muted(app);
  broadcast_event(app, roster::ChatUsageEvent{chat::ChatUsageData{std::string(chat_id), std::move(*updated)}});
}

}  // namespace zelto::app
