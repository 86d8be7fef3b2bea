// The steps a turn takes before its agent loop runs: the chat's recent
// attachments made available, steering messages that waited moved into the
// transcript, the routine-check prefix, and the choice of the text that
// follows the transcript.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/bots/routines/routine_check_then_start.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class AttachmentFiles;

inline constexpr std::string_view kFilesTarget = "zelto::files";
inline constexpr std::string_view kFetchingAttachment = "fetching an attachment";
inline constexpr std::string_view kMakingImages = "making attachments' images for the model";
inline constexpr std::string_view kFetchingAttachmentAgain = "fetching an attachment; trying again";

// Each attachment the files folder lacks is fetched, one at a time, a
// failure logged (an id that is not one plain file name is refused); then,
// for a model that takes images, the images not prepared yet are prepared
// in one blocking job.
// A fetch that fails because the file could not be written here (a full
// disk, an I/O error) is tried again after each of
// `store::local_write_retry_steps` unless `cancel` ends the turn first: space
// that returns within about a minute still brings the file into this turn,
// and a later turn fetches what is still missing.
Task<void> make_attachments_available(app::App& app, AttachmentFiles& attachment_files,
                                      const std::vector<chat::Attachment>& attachments, bool accepts_images,
                                      CancellationToken cancel);

// Each attachment of the user's messages among the chat's newest 400
// (newest message first) that the files folder lacks is fetched, one at a
// time, a failure logged; then, for a model that takes images, the images
// not prepared yet are prepared in one blocking job.
Task<void> fetch_turn_attachments(app::App& app, AttachmentFiles& attachment_files, std::string chat_id,
                                  roster::Bot bot, CancellationToken cancel);

// The attachments of the user's messages among the chat's newest 400,
// newest message first (a store read: on the blocking pool).
std::vector<chat::Attachment> turn_window_attachments(app::App& app, std::string_view chat_id);

// Whether make_attachments_available would find nothing to do: every one
// of `attachments` is in the files folder and, for a model that takes
// images, every image is prepared (file checks: on the blocking pool).
bool attachments_ready(app::App& app, std::span<const chat::Attachment> attachments, bool accepts_images);

// In a direct chat, promotes the user's complete messages after the
// job's trigger that waited for this turn. True when any was promoted.
bool promote_waiting_steering(app::App& app, const chat::Chat& chat, const roster::Job& job);

inline constexpr std::string_view kCheckStopped = "Stopped before the check ran.";
inline constexpr std::string_view kCheckFoundNothing = "[Your check found nothing new. The user started this run by hand.]";

// Whether the turn waits for its routine's own check before the model call
// (a routine with a check, and no report the job brought).
bool routine_check_to_run(const roster::Job& job, const std::optional<roster::Routine>& routine);

// The routine-check prefix of a routine run: from the job's report, or
// from running the routine's own check with `check` once the routine's
// check mark is free (polled every 250 ms), the run stamped after it; none
// without a check. The run itself always goes on.
Task<std::optional<std::string>> routine_check_prefix(app::App& app, const routines::RoutineCheck& check,
                                                      roster::Job job, std::optional<roster::Routine> routine,
                                                      CancellationToken cancel);

// The group round prompt for a "room_turn" job, else the command note,
// else the check prefix.
std::optional<std::string> choose_turn_prompt(app::App& app, const chat::Chat& chat, const roster::Bot& bot,
                                              const roster::Job& job, std::optional<std::string> command_note,
                                              std::optional<std::string> check_prefix);

}  // namespace zelto::turn
