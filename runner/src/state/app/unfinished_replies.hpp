// Replies that nothing will write any more: those of the turns running when
// `serve` quits, and those an earlier process left "streaming" (a crash or
// a kill), which would otherwise show a reply in progress for good.
#pragma once

#include <string_view>

namespace zelto::app {

class App;

// Shown on a reply that an earlier process left unfinished.
inline constexpr std::string_view reply_left_unfinished_text = "Zelto stopped before this reply was finished";

// At `serve` start: every "streaming" message of a bot that runs on this
// Device, written before this process started, becomes "failed" with
// reply_left_unfinished_text. Command cards are left to the command-run
// scan. Blocking.
void fail_replies_left_streaming(App& app);

// When `serve` quits: cancels every turn running here, stores each one's
// "streaming" replies "failed" with "Stopped when Zelto quit" (published),
// and finishes its job, so every client and Device sees the turn end.
void stop_turns_on_quit(App& app);

}  // namespace zelto::app
