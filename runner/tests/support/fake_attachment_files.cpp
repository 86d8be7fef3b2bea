/*
 * Answers attachment calls from the lists a test fills in, without touching the disk or the relay.
 * Each method looks up the attachment's id, or the preparation error, to choose between failure
 * and a fixed success, while fetches and image preparations are also written down for the test to
 * check.
 */
#include "runner/tests/support/fake_attachment_files.hpp"

namespace zelto::testing {

Task<Status> FakeAttachmentFiles::fetch_attachment(app::App&, const chat::Attachment& attachment) {
  // Recorded before the failure checks, so failed attempts are in the list too and a retried fetch
  // shows up once per attempt.
  fetched.push_back(attachment.id);
  if (failing_fetches.contains(attachment.id)) co_return fail("the relay no longer has " + attachment.name);
  // Counts down per attempt: with 2 set, the first two fetches fail and the third succeeds.
  if (auto full = unwritable_fetches.find(attachment.id); full != unwritable_fetches.end() && full->second > 0) {
    --full->second;
    co_return fail("writing files/" + attachment.id + ": No space left on device");
  }
  co_return Status();
}

Result<std::filesystem::path> FakeAttachmentFiles::copy_attachment_to_workspace(
    app::App&, const chat::Attachment& attachment, const std::filesystem::path& working_folder) {
  if (failing_copies.contains(attachment.id)) return fail("copy failed");
  // Just the path is worked out; no file is created there.
  return working_folder / attachment.name;
}

Result<std::vector<agent::ContentPart>> FakeAttachmentFiles::keep_attachment_image(app::App&,
                                                                                const chat::Attachment& attachment) {
  if (failing_images.contains(attachment.id)) return fail("not an image");
  return std::vector<agent::ContentPart>{agent::ImagePart{"aW1n", attachment.mime}};
}

Status FakeAttachmentFiles::prepare_model_images(app::App&, const std::vector<chat::Attachment>& attachments) {
  std::vector<std::string> ids;
  for (const chat::Attachment& attachment : attachments) ids.push_back(attachment.id);
  // Kept even when the preparation then fails, so a test can see what was asked for.
  images.push_back(std::move(ids));
  if (!image_preparation_error.empty()) return fail(image_preparation_error);
  return {};
}

}  // namespace zelto::testing
