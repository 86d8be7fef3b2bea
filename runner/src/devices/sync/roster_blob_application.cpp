#include "runner/src/devices/sync/roster_blob_application.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/src/base/log.hpp"
#include "runner/src/devices/sync/bad_blob_log.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/kept_routine_checks.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/store/codemode_values.hpp"
#include "runner/src/state/store/local_failure.hpp"
#include "runner/src/state/store/message_rows.hpp"

namespace zelto::sync {
namespace {

// The chats of the incoming headers, in their order, each keeping what
// only this Runner holds of it; gives the ids of the local chats that are
// gone.
std::vector<std::string> replace_chats(std::vector<chat::Chat>& chats, const std::vector<chat::ChatMeta>& incoming) {
  std::set<std::string> listed;
  for (const chat::ChatMeta& meta : incoming) listed.insert(meta.id);
  std::vector<std::string> removed;
  for (const chat::Chat& chat : chats) {
    if (!listed.contains(chat.meta.id)) removed.push_back(chat.meta.id);
  }
  std::vector<chat::Chat> replaced;
  replaced.reserve(incoming.size());
  for (const chat::ChatMeta& meta : incoming) {
    const auto local = std::find_if(chats.begin(), chats.end(), [&](const chat::Chat& c) { return c.meta.id == meta.id; });
    chat::Chat chat;
    if (local != chats.end()) chat = std::move(*local);
    chat.meta = meta;
    replaced.push_back(std::move(chat));
  }
  chats = std::move(replaced);
  return removed;
}

// The Devices another Device's user unpaired leave this roster too. This
// Device's own id is passed over: only the relay refusing it stops it.
void take_unpaired_devices(roster::RosterState& s, const std::vector<std::string>& ids,
                           const std::optional<std::string>& own_id, double now) {
  std::vector<std::string> taken;
  for (const std::string& id : ids) {
    if (!(own_id && id == *own_id)) taken.push_back(id);
  }
  if (taken.empty()) return;
  roster::note_unpaired_devices(s, taken, now);
  std::erase_if(s.devices, [&](const roster::Device& device) { return roster::is_unpaired(s, device.id); });
  for (const std::string& id : taken) {
    s.device_seen.erase(id);
    s.online_machines.erase(id);
    s.turn_machines.erase(id);
    s.machine_registered_at.erase(id);
    s.machine_box_keys.erase(id);
  }
}

}  // namespace

Status apply_roster_blob(app::App& app, roster::RosterBlob incoming) {
  bool folded = false;
  for (roster::Bot& bot : incoming.bots) folded = roster::fold_legacy_instructions(bot) || folded;
  const std::optional<std::string> own_id = identity::this_device_id(app);

  std::vector<std::string> removed;
  bool kept_checks = false;
  bool kept_deleted = false;
  {
    // Other roster edits wait until this one is stored; a save that fails
    // puts back what it changed.
    roster::RosterEdit edit(app);
    const double now = app.clock.wall_seconds();
    double stamp_before = 0;
    const std::optional<double> held = app.roster.state.with_lock([&](roster::RosterState& s) -> std::optional<double> {
      if (!roster::is_newer_roster(s, incoming.updated_at)) return s.roster_stamp;
      stamp_before = s.roster_stamp;
      if (own_id) kept_checks = roster::keep_local_routine_checks(s.routines, incoming.routines, incoming.bots, *own_id);
      s.bots = incoming.bots;
      s.routines = std::move(incoming.routines);
      s.auto_review = incoming.auto_review;
      if (std::isfinite(incoming.updated_at)) s.roster_stamp = std::max(s.roster_stamp, incoming.updated_at);
      // A Device that had not heard of a deletion yet still lists the chat:
      // it stays deleted, and the roster published back tells that Device.
      kept_deleted = std::erase_if(incoming.chats, [&](const chat::ChatMeta& meta) {
                       return roster::chat_deleted_at(s, meta.id).has_value();
                     }) > 0;
      removed = replace_chats(s.chats, incoming.chats);
      take_unpaired_devices(s, incoming.unpaired_devices, own_id, now);
      roster::remember_chat_deletions(s, removed, std::max(now, incoming.updated_at));
      return std::nullopt;
    });
    if (held) {
      // The roster held, delivered again (a first sync from the start does
      // so), says nothing; an older one is a roll-back.
      if (incoming.updated_at != *held) {
        warn_bad_blob(app, stale_roster_text, {{"updated_at", incoming.updated_at}, {"held", *held}});
        // The relay keeps one roster, the last put: an older one there
        // means it replaced the newer roster held here (a Device's put that
        // was slow to leave its outbox), which the other Devices may never
        // have listed. Put back, it reaches them; otherwise each Device
        // would keep its own roster for good.
        roster::republish_held_roster(app);
      }
      return ok_status();
    }
    // Dropping chats stores the roster and deletes their rows in one
    // transaction; otherwise a muted batch saves once at its end.
    if (!removed.empty() || !app.relay_link.muted.load()) {
      const store::RosterState copy = edit.copy_to_save();
      Status saved = edit.check_saved(store::save_roster_dropping_chats(app.store, copy, removed));
      if (!saved.ok()) {
        // The stamp goes back too, so that the blob applies when it comes
        // again rather than passing as the roster held.
        app.roster.state.with_lock([&](roster::RosterState& s) {
          if (s.roster_stamp == copy.roster_stamp) s.roster_stamp = stamp_before;
        });
        if (store::is_local_store_failure(saved.error())) return saved;
        return ok_status();
      }
    }
  }

  std::vector<std::string> bot_ids;
  bot_ids.reserve(incoming.bots.size());
  for (const roster::Bot& bot : incoming.bots) bot_ids.push_back(bot.id);
  if (Status forgot = store::forget_codemode_values_except(app.store, bot_ids); !forgot.ok()) {
    log::warn(sync_log_target, forgetting_script_values_text, {{"error", forgot.error()}});
  }
  for (const std::string& chat_id : removed) {
    (void)jobs::cancel_chat_jobs(app, chat_id);
    roster::broadcast_event(app, roster::ChatRemovedEvent{{chat_id}});
  }
  command_runs::stop_runs_of_deleted_chat_or_bot(app);
  if (folded || kept_checks || kept_deleted) roster::publish_roster(app);
  roster::announce_roster_changed(app);
  return ok_status();
}

}  // namespace zelto::sync
