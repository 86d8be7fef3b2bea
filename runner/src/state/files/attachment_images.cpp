/*
 * Prepares image attachments for the model and keeps each outcome in a cache file beside the
 * stored one. A request goes from the kept outcome to the stored bytes, then to the preparer, and
 * the result is saved before it is returned. prepare_model_images runs the same path ahead of
 * time, so later calls can find the outcomes ready.
 */
#include "runner/src/state/files/attachment_images.hpp"

#include "base/src/base/log.hpp"
#include "base/src/images/image_intake.hpp"
#include "runner/src/state/files/file_copy.hpp"
#include "runner/src/state/files/image_outcome.hpp"
#include "runner/src/state/files/stored_files.hpp"

namespace zelto::files {
namespace {
constexpr std::string_view log_target = "zelto::files";
constexpr std::string_view keeping_image_text = "keeping an attachment's image for the model";
}  // namespace

chat::InlineOutcome prepare_image_for_model(std::string_view bytes) {
  auto prepared = images::prepare_image_base64(bytes);
  if (!prepared) return fail(prepared.error().message());
  return chat::Inline{std::move(prepared->data), std::move(prepared->mime), std::move(prepared->note)};
}

chat::InlineOutcome keep_attachment_image(const std::filesystem::path& home, const chat::Attachment& attachment,
                                          const ImagePreparer& prepare) {
  const auto cache = inline_image_cache_path(home, attachment.id);
  const auto stored = stored_file_path(home, attachment.id);
  // Both paths derive from the id, and this test comes before any file access.
  if (!cache || !stored) return fail("Invalid attachment id for " + attachment.name);
  // A kept reason counts as a hit too, so an image that once failed to prepare is not tried again
  // while its cache file loads.
  if (auto kept = load_image_outcome(*cache)) return std::move(*kept);
  // The files folder holds nothing larger than an attachment may be.
  auto bytes = read_bounded_regular_file(*stored, chat::max_attachment_size);
  // Returns ahead of the save below, which keeps a passing read error out of the cache.
  if (!bytes) return fail("it could not be read: " + bytes.error().message());
  chat::InlineOutcome outcome = prepare(*bytes);
  // The cache only spares later work, so a failed save costs a repeated preparation and not this
  // answer.
  if (const Status saved = save_image_outcome(*cache, outcome); !saved) {
    log::warn(log_target, keeping_image_text, {{"error", saved.error()}, {"name", attachment.name}});
  }
  return outcome;
}

void prepare_model_images(const std::filesystem::path& home, std::span<const chat::Attachment> attachments,
                          const ImagePreparer& prepare) {
  for (const chat::Attachment& attachment : attachments) {
    // The outcome is dropped because filling the cache is the purpose here; one failing image does
    // not stop the others. The prefix test is case-sensitive.
    if (attachment.mime.starts_with("image/")) (void)keep_attachment_image(home, attachment, prepare);
  }
}

}  // namespace zelto::files
