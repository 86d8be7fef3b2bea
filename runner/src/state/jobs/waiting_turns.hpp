// The turn job of a chat and bot that waits for the chat's gate. Once it
// holds the gate its turn answers every message that came while it waited:
// the turn takes in each later message of the user as steering. So a turn
// job that comes while another of its chat and bot waits does not wait
// beside it: it rides with the waiting one and shares its outcome, and a
// chat whose answers fall behind keeps at most one waiting turn per bot
// however many messages come.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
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

// (chat id, bot id) -> the turn job waiting for the chat's gate.
using WaitingTurns = std::map<std::pair<std::string, std::string>, std::shared_ptr<WaitingTurn>>;

// What became of a job that is to wait for its chat's gate.
struct Boarding {
  // Handed to the waiting turn of its chat and bot: it needs no task.
  bool rides = false;
  // Set when the job is the waiting turn now.
  std::shared_ptr<WaitingTurn> waits;
};

// A turn job rides with the waiting turn of its chat and bot; one that
// finds none, or only a cancelled one, becomes the waiting one. Other kinds
// (a routine's, a command's, a message from another bot) neither ride nor
// take riders: each asks for a turn of its own.
Boarding board_waiting_turn(app::App& app, const roster::Job& job, const std::optional<std::string>& consumed_blob_id,
                            const CancellationToken& cancel);

// Called by the waiting job once it holds the chat's gate (with what
// board_waiting_turn gave it): it waits no longer, and takes the jobs that
// rode with it, in the order they came.
std::vector<RidingJob> stop_waiting(app::App& app, const roster::Job& job, const std::shared_ptr<WaitingTurn>& waits);

}  // namespace zelto::jobs
