// The turn job of a chat and bot that waits for the chat's gate. Once it
// holds the gate its turn answers every message that came while it waited:
// the turn takes in each later message of the user as steering. So a turn
// job that comes while another of its chat and bot waits does not wait
// beside it: it rides with the waiting one and shares its outcome, and a
// chat whose answers fall behind keeps at most one waiting turn per bot
// however many messages come.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

// A job that rides with a waiting turn, and the relay blob that carried it
// when it came from another Device.
struct RidingJob {
  roster::Job job;
  std::optional<std::string> consumed_blob_id;
};

// Shared by the waiting job's task and the App's map; its riders are
// reached under the map's lock only.
struct WaitingTurn {
  // The waiting job's: a cancelled one takes no more riders, as it will
  // answer nothing, and the next turn job waits in its place.
  CancellationToken cancel;
  std::vector<RidingJob> riders;
};

// The most jobs that ride with one waiting turn. Each rider is kept only
// to be settled once the turn ends; a Device sending faster than the bot
// answers would otherwise grow the list without end. One past it is
// turned away at once (told why), while its message stays in the chat,
// where the waiting turn still takes it in.
inline constexpr std::size_t max_riders_per_waiting_turn = 256;

// Why a turn job past max_riders_per_waiting_turn did not start: the
// Device that asked for it is told.
inline constexpr std::string_view too_many_riders_text =
    "too many messages wait for this bot's answer in this chat";

// (chat id, bot id) -> the turn job waiting for the chat's gate.
using WaitingTurns = std::map<std::pair<std::string, std::string>, std::shared_ptr<WaitingTurn>>;

// What became of a job that is to wait for its chat's gate.
struct Boarding {
  // Handed to the waiting turn of its chat and bot: it needs no task.
  bool rides = false;
  // The waiting turn had max_riders_per_waiting_turn riders already: the
  // job neither rides nor waits.
  bool turned_away = false;
  // Set when the job is the waiting turn now.
  std::shared_ptr<WaitingTurn> waits;
};

// A turn job rides with the waiting turn of its chat and bot, or is turned
// away when that one has as many riders as it may; one that finds none, or
// only a cancelled one, becomes the waiting one. Other kinds
// (a routine's, a command's, a message from another bot) neither ride nor
// take riders: each asks for a turn of its own.
Boarding board_waiting_turn(app::App& app, const roster::Job& job, const std::optional<std::string>& consumed_blob_id,
                            const CancellationToken& cancel);

// Called by the waiting job once it holds the chat's gate (with what
// board_waiting_turn gave it): it waits no longer, and takes the jobs that
// rode with it, in the order they came.
std::vector<RidingJob> stop_waiting(app::App& app, const roster::Job& job, const std::shared_ptr<WaitingTurn>& waits);

}  // namespace zelto::jobs
