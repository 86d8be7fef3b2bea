/*
 * Keeps time marks in the roster state and uses them to tell new records from replayed ones.
 * Rosters are measured against one stamp, machine blobs against a stamp per Device, and deleted
 * chats and unpaired Devices are remembered by id. The functions that add marks also trim their
 * map to its bound, dropping the oldest times first. Nothing here locks or saves.
 */
#include "runner/src/state/roster/replay_marks.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace zelto::roster {
namespace {

// A millisecond: far above the rounding of a stamp's text, far below any
// clock difference that matters to a person.
constexpr double stamp_step = 0.001;

// Keeps the newest `bound` entries of `marks`.
void keep_newest(std::map<std::string, double>& marks, std::size_t bound) {
  // Each pass scans the whole map for the smallest time, which is cheap while only a few entries
  // are over the bound. Of equal times the lowest id goes first.
  while (marks.size() > bound) {
    const auto oldest = std::min_element(marks.begin(), marks.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    marks.erase(oldest);
  }
}

// A mark only moves up: noting 90 for an id held at 100 leaves 100.
void raise_mark(std::map<std::string, double>& marks, const std::string& id, double at) {
  const auto [found, added] = marks.emplace(id, at);
  if (!added) found->second = std::max(found->second, at);
}

}  // namespace

double take_roster_stamp(store::RosterState& state, double now) {
  // With 100 held, a clock at 105 gives 105 and one at 90 gives 100.001; a clock value that is not
  // finite also gives 100.001.
  const double stamp = std::isfinite(now) ? std::max(now, state.roster_stamp + stamp_step) : state.roster_stamp + stamp_step;
  state.roster_stamp = stamp;
  return stamp;
}

bool is_newer_roster(const store::RosterState& state, double updated_at) {
  if (state.roster_stamp <= 0) return true;
  // Infinity would pass the comparison alone, so the finite check refuses it.
  return std::isfinite(updated_at) && updated_at > state.roster_stamp;
}

void remember_chat_deletions(store::RosterState& state, std::span<const std::string> chat_ids, double at) {
  for (const std::string& chat_id : chat_ids) raise_mark(state.deleted_chats, chat_id, at);
  keep_newest(state.deleted_chats, store::max_deleted_chats);
}

std::optional<double> chat_deleted_at(const store::RosterState& state, std::string_view chat_id) {
  if (state.deleted_chats.empty()) return std::nullopt;
  const auto found = state.deleted_chats.find(std::string(chat_id));
  if (found == state.deleted_chats.end()) return std::nullopt;
  return found->second;
}

bool is_stale_machine_blob(const store::RosterState& state, const roster::Device& device) {
  const auto found = state.machine_stamps.find(device.id);
  // Strictly older only: with 50 held, a blob of 49 is stale and one of 50 is taken. A Device
  // without a mark is never stale.
  return found != state.machine_stamps.end() && static_cast<double>(device.updated_at) < found->second;
}

std::int64_t take_machine_blob_stamp(store::RosterState& state, const std::string& own_id, std::int64_t now) {
  const auto held = state.machine_stamps.find(own_id);
  if (held != state.machine_stamps.end() && std::isfinite(held->second) && held->second > static_cast<double>(now)) {
    // Rounded up so that the whole-second stamp is not below the mark: a held 120.4 gives 121, as
    // 120 would count as stale.
    now = static_cast<std::int64_t>(std::ceil(held->second));
  }
  raise_mark(state.machine_stamps, own_id, static_cast<double>(now));
  keep_newest(state.machine_stamps, store::max_machine_stamps);
  return now;
}

void note_machine_blob(store::RosterState& state, const roster::Device& device) {
  raise_mark(state.machine_stamps, device.id, static_cast<double>(device.updated_at));
  keep_newest(state.machine_stamps, store::max_machine_stamps);
}

void note_removed_devices(store::RosterState& state, std::span<const roster::Device> devices,
                          std::optional<std::int64_t> now) {
  for (const roster::Device& device : devices) {
    if (now) {
      // With a record of 100 and a removal at 130 the mark becomes 131, so a blob stamped 130 is
      // stale and one stamped 131 is taken.
      raise_mark(state.machine_stamps, device.id, static_cast<double>(std::max(device.updated_at, *now)) + 1);
      continue;
    }
    // The record may come from a pairing, stamped by the relay's clock, which
    // says nothing of the Device's own: only its own blobs' stamps count.
    const auto taken = state.machine_stamps.find(device.id);
    // A held 100 becomes 101, making the blob already taken stale. No mark is created for a Device
    // that has none.
    if (taken != state.machine_stamps.end()) taken->second = std::floor(taken->second) + 1;
  }
  keep_newest(state.machine_stamps, store::max_machine_stamps);
}

void note_unpaired_devices(store::RosterState& state, std::span<const std::string> ids, double at) {
  for (const std::string& id : ids) {
    const auto [found, added] = state.unpaired_devices.emplace(id, at);
    // The earlier time stays, so unpairing a Device again does not make its entry newer when the
    // map is trimmed.
    if (!added) found->second = std::min(found->second, at);
  }
  keep_newest(state.unpaired_devices, store::max_unpaired_devices);
}

bool is_unpaired(const store::RosterState& state, const std::string& device_id) {
  return state.unpaired_devices.contains(device_id);
}

}  // namespace zelto::roster
