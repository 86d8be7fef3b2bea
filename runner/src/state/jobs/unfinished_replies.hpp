// Replies that nothing will write any more: those of the turns running when
// `serve` quits, and those an earlier process left "streaming" (a crash or
// a kill), which would otherwise show a reply in progress for good, or left
// unwritten (a reply that reached no row before the process ended, as one
// a full disk refused), which would otherwise be lost without a word.
#pragma once

#include <string_view>

namespace zelto::app {
class App;
}

namespace zelto::jobs {


// Shown on a reply that an earlier process left unfinished.
inline constexpr std::string_view reply_left_unfinished_text = "Zelto stopped before this reply was finished";

// A turn's start and end here, noted in the store: a turn whose end is not
// noted by the time the process ends shows in its chat at the next start.
// A turn ends once all it wrote is stored, which for a reply the store
// refused is once a later try stores it. A failure is logged.
void note_turn_begun(app::App& app, std::string_view job_id, std::string_view chat_id, std::string_view bot_id);
void note_turn_ended(app::App& app, std::string_view job_id);

// At `serve` start: every "streaming" message of a bot that runs on this
// Device, written before this process started, becomes "failed" with
// reply_left_unfinished_text. Command cards are left to the command-run
// scan. Then each turn an earlier process began and never ended whose chat
// shows no failed message of its bot since the turn began gets one, with
// reply_left_unfinished_text as its text and its error, timed with the
// last message its bot wrote there since (when the turn began if none); a
// turn the store refuses that message for stays noted for the next start.
// Blocking.
void fail_replies_left_streaming(app::App& app);

// When `serve` begins to quit (with App::quitting set): cancels every turn
// running here, so that each stores its reply so far as failed with "Stopped
// when Zelto quit" as it ends; true when there were any.
bool cancel_turns_on_quit(app::App& app);
// Whether any turn still runs here.
bool turns_run_here(app::App& app);

// When `serve` quits, after the turns had their time to end: cancels every
// turn still running here, stores each one's "streaming" replies "failed"
// with "Stopped when Zelto quit" (published; what it had not yet shown is
// lost), and finishes its job, so every client and Device sees the turn end.
void stop_turns_on_quit(app::App& app);

}  // namespace zelto::jobs
