// The persisted part of the Runner's state, as the roster tables and the
// metadata row keep it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::store {

// The most ids applied_blobs keeps (the App keeps the same bound in memory).
inline constexpr std::size_t max_applied_blobs = 2000;
// The most chat deletions kept, the newest.
inline constexpr std::size_t max_deleted_chats = 10000;
// The most Devices whose machine blob stamps are kept, the newest.
inline constexpr std::size_t max_machine_stamps = 1000;
// The most unpaired Devices remembered, the newest.
inline constexpr std::size_t max_unpaired_devices = 1000;

struct RosterState {
  // The four roster lists, each in its in-memory order.
  std::vector<roster::Device> devices;
  std::vector<roster::Bot> bots;
  std::vector<chat::Chat> chats;
  std::vector<roster::Routine> routines;
  // The metadata row; these defaults stand when it is absent.
  roster::AutoReview auto_review;
  std::int64_t last_seq = 0;
  std::optional<std::string> machine_blob_hash;
  bool credentials_uploaded = false;
  // Relay group names and blob ids queued for deletion on the relay, and
  // the ids of blobs applied or queued here, oldest first.
  std::vector<std::string> group_deletes;
  std::vector<std::string> blob_deletes;
  std::vector<std::string> applied_blobs;
  // Device id -> whole seconds since the Unix epoch it was last seen.
  std::map<std::string, std::int64_t> device_seen;
  // Device id -> that Device's running turns. Loaded here; written one
  // Device at a time by write_device_turn, never by the roster save.
  std::map<std::string, std::vector<roster::LiveTurn>> device_turns;
  // The `updated_at` of the newest roster applied or published here; 0
  // when none is known. A roster blob not newer than it is a replay.
  double roster_stamp = 0;
  // Chat id -> when it was deleted here (by this Device or by a roster
  // that dropped it). A chat change made before then does not bring the
  // chat back.
  std::map<std::string, double> deleted_chats;
  // Device id -> the oldest `updated_at` (whole seconds) a machine blob of
  // it may carry and still be taken in: the stamp of the newest one taken,
  // or past it, and past the time, for a Device removed here. An older one
  // is a replay. For this Device: the stamp of the newest blob it published.
  std::map<std::string, double> machine_stamps;
  // Device id -> when a user unpaired it (here, or on another Device whose
  // roster said so). Such a Device never comes back, whatever the relay
  // lists or the Device itself publishes.
  std::map<std::string, double> unpaired_devices;

  friend bool operator==(const RosterState&, const RosterState&) = default;
};

}  // namespace zelto::store
