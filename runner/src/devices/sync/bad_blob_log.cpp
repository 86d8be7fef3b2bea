/*
 * Keeps one tally per App, under its lock, that decides which refusals get a line of their own. A
 * refusal raises the running total, then counts as shown or held back under its text; a summary
 * empties both maps but leaves the total, so callers can compare two readings of it.
 */
#include "runner/src/devices/sync/bad_blob_log.hpp"

#include <map>
#include <string>
#include <utility>

#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/relay_link/relay_link_room.hpp"

namespace zelto::sync {

void warn_bad_blob(app::App& app, std::string_view text, log::Fields fields) {
  const Clock::TimePoint at = app::clock(app).now();
  const bool shown = relay_link::room(app).bad_blobs.with_lock([&](relay_link::BadBlobTally& tally) {
    ++tally.total;
    // The first refusal starts the interval, so a summary is not due straight away.
    if (!tally.summarised_at) tally.summarised_at = at;
    auto found = tally.shown.find(text);
    if (found == tally.shown.end()) found = tally.shown.emplace(std::string(text), 0).first;
    // Five refusals with one text give three lines and a held-back count of 2.
    if (found->second < bad_blob_lines_shown) {
      ++found->second;
      return true;
    }
    auto held = tally.held_back.find(text);
    if (held == tally.held_back.end()) held = tally.held_back.emplace(std::string(text), 0).first;
    ++held->second;
    return false;
  });
  if (shown) log::warn(sync_log_target, text, fields);
}

void count_bad_blob(app::App& app) {
  relay_link::room(app).bad_blobs.with_lock([](relay_link::BadBlobTally& tally) { ++tally.total; });
}

std::uint64_t bad_blob_count(app::App& app) {
  return relay_link::room(app).bad_blobs.with_lock([](const relay_link::BadBlobTally& tally) { return tally.total; });
}

void summarize_bad_blobs(app::App& app, bool now) {
  const Clock::TimePoint at = app::clock(app).now();
  std::map<std::string, std::uint64_t, std::less<>> held_back;
  relay_link::room(app).bad_blobs.with_lock([&](relay_link::BadBlobTally& tally) {
    const bool due = tally.summarised_at && at - *tally.summarised_at >= bad_blob_summary_interval;
    if (!now && !due) return;
    if (tally.held_back.empty() && tally.shown.empty()) return;
    // The counts are moved out under the lock and logged after it is released, so writing the
    // lines does not hold up other refusals.
    held_back = std::exchange(tally.held_back, {});
    tally.shown.clear();
    tally.summarised_at = at;
  });
  for (const auto& [text, count] : held_back) {
    log::warn(sync_log_target, bad_blobs_held_back_text, {{"refused", text}, {"count", count}});
  }
}

}  // namespace zelto::sync
