// Jobs: making them, deciding where they run, and running them on this
// Runner under their chat's turn gate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/state/jobs/job_outcome.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

inline constexpr std::string_view not_starting_job_text = "not starting a job; the store takes no writes";
inline constexpr std::string_view queueing_job_result_again_text = "queueing the job result; trying again";
inline constexpr std::string_view queueing_job_result_text = "queueing the job result";

// "job-" and a random version-4 UUID; rounds get "room-" and one.
std::string new_job_id();
std::string new_round_id();

// A job of the kind for the bot in the chat, asked for by the message:
// requested_by this Device's id (empty without machine keys), created now,
// hops and round 0.
roster::Job new_job(app::App& app, std::string kind, std::string chat_id, std::string bot_id,
                    std::string trigger_message_id);
// Kind "turn": a user's message in a direct chat.
roster::Job new_turn_job(app::App& app, std::string chat_id, std::string bot_id, std::string trigger_message_id);
// Kind "command": a command run's follow-up.
roster::Job new_command_job(app::App& app, std::string chat_id, std::string bot_id, std::string trigger_message_id);

// Starts the job where its bot lives: here when the bot's runner_id is this
// Device's id, else sent to that Runner (tracked first). A job of a bot the
// roster lacks is dropped. Returns once the job's task is started.
Task<void> dispatch_job(std::shared_ptr<app::App> app, roster::Job job);

// Tracks the job and starts its task here: it waits for the chat's gate,
// runs the turn, records a routine's outcome, deletes the relay blob that
// carried the job (when given) and answers a job that another Device asked
// for. A turn job that comes while one of its chat and bot waits for the
// gate rides with that one instead (untracked, no task of its own): the
// waiting one's turn answers its message too, and it is settled with that
// turn's outcome. Returns once the task is started.
Task<void> start_local_job(std::shared_ptr<app::App> app, roster::Job job, std::optional<std::string> consumed_blob_id);

// Publishes the machine blob (the turns running here, for the other
// Devices) on the blocking pool, without waiting for it. A job that starts
// at once is published by its turn this way once the turn's reads before
// the model call are done: the blob's sealing and writes do not hold them
// up, and a turn that ends before then is never shown as running.
void publish_running_turns_beside(std::shared_ptr<app::App> app, const boost::asio::any_io_executor& executor);

// Runs the job's turn here and finishes the job; the caller holds the
// chat's gate. An already cancelled handle, or a "turn" job whose trigger a
// running turn took in already, ends as error without a turn.
Task<JobOutcome> run_job_here(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel);

}  // namespace zelto::jobs
