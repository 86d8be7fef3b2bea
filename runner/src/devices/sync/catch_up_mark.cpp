/*
 * Decides from one mark in the local store and the roster's last_seq whether the relay's listing
 * has to be read again from its beginning, and writes that mark.
 */
#include "runner/src/devices/sync/catch_up_mark.hpp"

#include "base/src/base/log.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/roster/roster_room.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/sync_marks.hpp"

namespace zelto::sync {
namespace {

constexpr std::string_view marking_text = "recording the catch-up from the start";

}  // namespace

bool owes_catch_up_from_start(app::App& app) {
  const Result<bool> marked = store::has_sync_mark(app::store(app), caught_up_from_start_mark);
  if (!marked.ok() || *marked) return false;
  const bool has_cursor = roster::room(app).state.with_lock([](const roster::RosterState& s) { return s.last_seq != 0; });
  // Marked while last_seq is still 0: once a first sync has moved it, an unmarked folder would
  // look like one that owes the catch-up.
  if (!has_cursor) mark_caught_up_from_start(app);
  return has_cursor;
}

void mark_caught_up_from_start(app::App& app) {
  if (Status marked = store::set_sync_mark(app::store(app), caught_up_from_start_mark); !marked.ok()) {
    log::error(sync_log_target, marking_text, {{"error", marked.error()}});
  }
}

}  // namespace zelto::sync
