// The lines about blobs refused for what they are (a seal that does not
// open, a replay, a stranger's record). A relay can list such blobs by the
// hundred thousand: the first few of each kind are logged, the rest are
// counted and summarised in one line per kind, at most once a minute. The
// count also tells the catch-up when a page brought nothing usable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/src/base/log.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

// Lines of one kind logged between two summaries.
inline constexpr std::uint64_t bad_blob_lines_shown = 3;
inline constexpr std::chrono::seconds bad_blob_summary_interval{60};
inline constexpr std::string_view bad_blobs_held_back_text = "refused more blobs like this; their lines were held back";

// Counts the refusal and logs it (WARN, the sync's target) unless its
// kind, named by `text`, was logged bad_blob_lines_shown times since the
// last summary.
void warn_bad_blob(app::App& app, std::string_view text, log::Fields fields = {});

// Counts a blob passed over without a line (one that is no blob of a kind
// this build reads).
void count_bad_blob(app::App& app);

// Every refusal counted so far.
std::uint64_t bad_blob_count(app::App& app);

// One WARN line for each kind held back, `{"refused", text}` and `count`,
// when a summary is due (or `now`); then each kind may be logged again.
void summarize_bad_blobs(app::App& app, bool now);

}  // namespace zelto::sync
