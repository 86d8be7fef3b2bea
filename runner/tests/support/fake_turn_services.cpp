/*
 * Answers the service calls of a turn from public fields that a test fills beforehand, without
 * using the App it is given. Failures are looked up by attachment id, and other answers come from
 * a plain field or a queue. Several methods also append the id they were given, so a test can
 * check afterwards what was asked and in what order.
 */
#include "runner/tests/support/fake_turn_services.hpp"

namespace zelto::testing {

Task<Status> FakeTurnServices::fetch_attachment(app::App&, const chat::Attachment& attachment) {
  // Noted before the failure checks, so failed fetches and retries are listed too.
  fetched.push_back(attachment.id);
  if (failing_fetches.contains(attachment.id)) co_return fail("the relay no longer has " + attachment.name);
  // With a count of 2, two fetches fail and the third succeeds. An id in failing_fetches fails
  // earlier and leaves this count alone.
  if (auto full = unwritable_fetches.find(attachment.id); full != unwritable_fetches.end() && full->second > 0) {
    --full->second;
    co_return fail("writing files/" + attachment.id + ": No space left on device");
  }
  co_return Status();
}

Result<std::filesystem::path> FakeTurnServices::copy_attachment_to_workspace(
    app::App&, const chat::Attachment& attachment, const std::filesystem::path& working_folder) {
  if (failing_copies.contains(attachment.id)) return fail("copy failed");
  // Only the path is worked out; no file is created there.
  return working_folder / attachment.name;
}

Result<std::vector<agent::ContentPart>> FakeTurnServices::keep_attachment_image(app::App&,
                                                                                const chat::Attachment& attachment) {
  if (failing_images.contains(attachment.id)) return fail("not an image");
  // The data is the same for every attachment, and only the type follows the attachment.
  return std::vector<agent::ContentPart>{agent::ImagePart{"aW1n", attachment.mime}};
}

Status FakeTurnServices::prepare_model_images(app::App&, const std::vector<chat::Attachment>& attachments) {
  std::vector<std::string> ids;
  for (const chat::Attachment& attachment : attachments) ids.push_back(attachment.id);
  // Recorded before the error is checked, and an empty list adds an empty entry.
  images.push_back(std::move(ids));
  if (!image_preparation_error.empty()) return fail(image_preparation_error);
  return {};
}

bool FakeTurnServices::mark_routine_started(app::App&, std::string_view routine_id) {
  marks.emplace_back(routine_id);
  // The queue holds "busy" and the result is its opposite: {true, false} gives false, then true,
  // then true for each later call.
  if (routine_busy_answers.empty()) return true;
  const bool busy = routine_busy_answers.front();
  routine_busy_answers.pop_front();
  return !busy;
}

Task<routines::CheckAnswer> FakeTurnServices::run_routine_check(app::App&, const roster::Routine& routine,
                                                                CancellationToken) {
  checks.push_back(routine.id);
  co_return check_answer;
}

void FakeTurnServices::stamp_routine_run(app::App&, std::string_view routine_id) { stamps.emplace_back(routine_id); }

bool FakeTurnServices::has_command_session(app::App&, std::string_view session_id) {
  return sessions.contains(std::string(session_id));
}

void FakeTurnServices::cancel_permission_requests(app::App&, std::string_view chat_id) {
  cancelled_permissions.emplace_back(chat_id);
}

}  // namespace zelto::testing
