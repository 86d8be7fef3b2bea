/*
 * Prepares what a turn needs before the model is called. One path reads the chat's recent user
 * attachments on the blocking pool, fetches the missing files one after another, then makes image
 * copies for a model that accepts images. The other path picks the text that follows the
 * transcript, waiting for a routine's check when the job brought no report. Failed fetches and
 * image preparation are logged and do not stop the turn, and cancellation cuts the waits between
 * attempts short.
 */
#include "runner/src/bots/turn/turn_preparation.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_notes.hpp"
#include "runner/src/bots/turn/attachment_files.hpp"
#include "runner/src/devices/relay/relay_attachment.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/files/stored_files.hpp"
#include "runner/src/state/store/local_failure.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/write_check.hpp"
#include "runner/src/state/records/chat/plain_file_name.hpp"

namespace zelto::turn {
namespace {

constexpr std::chrono::milliseconds kRoutinePoll{250};

std::string found_prefix(std::string_view found) {
  return check_note(roster::CheckReport{.found = std::string(found), .error = std::nullopt});
}

// The fetch, again after each retry step while the file could not be
// written here; the last answer.
Task<Status> fetch_until_stored(app::App& app, AttachmentFiles& attachment_files, const chat::Attachment& attachment,
                                const CancellationToken& cancel) {
  Status fetched = co_await attachment_files.fetch_attachment(app, attachment);
  for (const std::chrono::seconds wait : store::local_write_retry_steps) {
    // Only a failure to write locally is worth waiting for; success, another kind of error or a
    // cancelled turn leaves the loop with the answer already held.
    if (fetched.ok() || !store::is_local_store_failure(fetched.error()) || cancel.is_cancelled()) break;
    log::info(kFilesTarget, kFetchingAttachmentAgain,
              {{"error", fetched.error()}, {"name", attachment.name}, {"retry_in", wait.count()}});
    Task<void> timer = app.clock.sleep_until(app.clock.now() + wait);
    Task<void> ended = cancel.cancelled();
    // Whichever finishes first ends the wait, so a cancelled turn does not sit out the whole step.
    // The check below then keeps it from fetching again and returns the last failure.
    co_await race(std::move(timer), std::move(ended));
    if (cancel.is_cancelled()) break;
    fetched = co_await attachment_files.fetch_attachment(app, attachment);
  }
  co_return fetched;
}

// An image the model is shown whose prepared copy is not made yet. A
// refused id has no cache path, so it is never one.
bool image_unprepared(app::App& app, const chat::Attachment& attachment) {
  // The result must be checked before `*cache` is read below, as a refused id yields no path.
  auto cache = files::inline_image_cache_path(app.home, attachment.id);
  if (!cache.ok() || !attachment.mime.starts_with("image/") || !files::stored_file_exists(app.home, attachment.id)) {
    return false;
  }
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined counts as not prepared.
  return !std::filesystem::is_regular_file(*cache, error);
}

}  // namespace

Task<void> make_attachments_available(app::App& app, AttachmentFiles& attachment_files,
                                      const std::vector<chat::Attachment>& attachments, bool accepts_images,
                                      CancellationToken cancel) {
  for (const chat::Attachment& attachment : attachments) {
    if (files::stored_file_exists(app.home, attachment.id)) continue;
    // No co_await inside a conditional expression: g++ 12 destroys its
    // temporaries twice.
    Status fetched = fail(relay::invalid_attachment_id_for_text(attachment.name));
    // The refusal set above stands unless the id is one plain file name, so another id never
    // reaches the fetch and is logged like a failed one.
    if (chat::is_plain_file_name(attachment.id)) {
      fetched = co_await fetch_until_stored(app, attachment_files, attachment, cancel);
    }
    if (!fetched.ok()) {
      log::warn(kFilesTarget, kFetchingAttachment, {{"error", fetched.error()}, {"name", attachment.name}});
    }
  }
  if (!accepts_images) co_return;
  std::vector<chat::Attachment> images;
  for (const chat::Attachment& attachment : attachments) {
    // Checked only after all fetches, so an image that just arrived is included, while one whose
    // fetch failed is left out because its file is still absent.
    if (image_unprepared(app, attachment)) images.push_back(attachment);
  }
  if (images.empty()) co_return;
  // The lambda borrows locals of this coroutine, which stay alive because the job is awaited here.
  Status prepared = co_await run_blocking(
      [&app, &attachment_files, &images] { return attachment_files.prepare_model_images(app, images); });
  if (!prepared.ok()) log::warn(kFilesTarget, kMakingImages, {{"error", prepared.error()}});
}

std::vector<chat::Attachment> turn_window_attachments(app::App& app, std::string_view chat_id) {
  auto page = store::read_messages_before(app.store, chat_id, std::nullopt, kTurnWindow);
  std::vector<chat::Attachment> attachments;
  // A failed read gives the same empty list as a chat without attachments.
  if (!page.ok()) return attachments;
  const auto& messages = page.value().messages;
  // Messages are walked from the back, but each one's attachments keep their own order: [a]
  // followed by [b, c] gives b, c, a.
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (!std::holds_alternative<chat::YouAuthor>(message->author)) continue;
    const auto* text = std::get_if<chat::TextBody>(&message->body);
    if (!text) continue;
    for (const chat::Attachment& attachment : text->attachments) attachments.push_back(attachment);
  }
  return attachments;
}

bool attachments_ready(app::App& app, std::span<const chat::Attachment> attachments, bool accepts_images) {
  return std::all_of(attachments.begin(), attachments.end(), [&](const chat::Attachment& attachment) {
    // Uses the same two tests as make_attachments_available, so both must change together. An
    // empty list is ready.
    return files::stored_file_exists(app.home, attachment.id) && !(accepts_images && image_unprepared(app, attachment));
  });
}

Task<void> fetch_turn_attachments(app::App& app, AttachmentFiles& attachment_files, std::string chat_id,
                                  roster::Bot bot, CancellationToken cancel) {
  // Kept in this coroutine's frame because the next call takes the list by reference across its
  // suspensions.
  const std::vector<chat::Attachment> attachments =
      co_await run_blocking([&] { return turn_window_attachments(app, chat_id); });
  co_await make_attachments_available(app, attachment_files, attachments, bot_model_accepts_images(app, bot),
                                      std::move(cancel));
}

bool promote_waiting_steering(app::App& app, const chat::Chat& chat, const roster::Job& job) {
  // Without a trigger message there is no point in the transcript to read after.
  if (chat.meta.kind == "group" || job.trigger_message_id.empty()) return false;
  auto after = store::read_messages_after(app.store, chat.meta.id, job.trigger_message_id);
  if (!after.ok()) return false;
  bool promoted = false;
  for (const chat::Message& message : after.value()) {
    if (!std::holds_alternative<chat::YouAuthor>(message.author) || !chat::is_complete(message.state)) continue;
    if (roster::promote_steering_message(app, chat.meta.id, message.id)) promoted = true;
  }
  return promoted;
}

bool routine_check_to_run(const roster::Job& job, const std::optional<roster::Routine>& routine) {
  // A report the job already carries wins over the routine's own check, which then does not run
  // again.
  return !job.check && routine && routine->check;
}

Task<std::optional<std::string>> routine_check_prefix(app::App& app, const routines::RoutineCheck& check,
                                                      roster::Job job, std::optional<roster::Routine> routine,
                                                      CancellationToken cancel) {
  if (job.check) co_return check_note(*job.check);
  if (!routine_check_to_run(job, routine)) co_return std::nullopt;
  bool stopped = false;
  // Tries to take the mark first and pauses only when refused: a mark freed after 600 ms is taken
  // on the fourth try, at about 750 ms.
  while (!roster::mark_routine_started(app, routine->id)) {
    Task<void> pause = sleep_for(kRoutinePoll);
    Task<void> stop = cancel.cancelled();
    co_await race(std::move(pause), std::move(stop));
    if (cancel.is_cancelled()) {
      stopped = true;
      break;
    }
  }
  // Stopping here gives an error note, and the routine is not stamped because its check never ran.
  if (stopped) co_return check_note(roster::CheckReport{.found = {}, .error = std::string(kCheckStopped)});
  const roster::CheckReport report = (co_await check(app, *routine, cancel)).report;
  // Stamped before the report is examined, so a check that ended in an error counts as a run too.
  roster::stamp_routine_run(app, routine->id);
  // The error is tested before the findings, so a failed check that found nothing is not reported
  // as "nothing new".
  if (report.error) co_return check_note(report);
  if (!report.found.empty()) co_return found_prefix(report.found);
  co_return std::string(kCheckFoundNothing);
}

std::optional<std::string> choose_turn_prompt(app::App& app, const chat::Chat& chat, const roster::Bot& bot,
                                              const roster::Job& job, std::optional<std::string> command_note,
                                              std::optional<std::string> check_prefix) {
  // For a group round, both the command note and the check prefix are dropped, even when present.
  if (job.kind == roster::job_kind_room_turn) return build_group_round_prompt(app, chat, bot, job);
  if (command_note) return command_note;
  return check_prefix;
}

}  // namespace zelto::turn
