/*
 * Implements a turn's attachment interface on top of the relay and the App's home folder. Fetching
 * is a coroutine that awaits the relay, while copying and image work are synchronous calls on
 * files under app::home. Those synchronous calls are handed no relay access, so this class never
 * fetches on their behalf.
 */
#include "runner/src/bots/turn/attachment_files.hpp"

#include "agent/src/codemode/script_images.hpp"
#include "runner/src/devices/relay/relay_attachment.hpp"
#include "runner/src/devices/relay/relay_machine_access.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/files/attachment_images.hpp"
#include "runner/src/state/files/workspace_copy.hpp"

namespace zelto::turn {
namespace {

class RelayAttachmentFiles final : public AttachmentFiles {
 public:
  Task<Status> fetch_attachment(app::App& app, const chat::Attachment& attachment) override {
    // Only success or the error goes on to the caller; the fetched value itself is dropped.
    auto fetched = co_await relay::fetch_relay_attachment(app, *relay_access_, attachment);
    if (!fetched.ok()) co_return fail(std::move(fetched).error());
    co_return ok_status();
  }
  Result<std::filesystem::path> copy_attachment_to_workspace(app::App& app, const chat::Attachment& attachment,
                                                             const std::filesystem::path& working_folder) override {
    auto copy = files::copy_attachment_to_workspace(app::home(app), attachment, working_folder);
    // One fixed message stands for every cause, so callers cannot tell from the error why a copy
    // failed.
    if (!copy) return fail("the attachment could not be copied");
    return std::move(*copy);
  }
  Result<std::vector<agent::ContentPart>> keep_attachment_image(app::App& app,
                                                                const chat::Attachment& attachment) override {
    auto image = files::keep_attachment_image(app::home(app), attachment);
    if (!image) return std::move(image).error();
    return codemode::image_content_parts({std::move(image->data), std::move(image->mime_type), std::move(image->note)});
  }
  Status prepare_model_images(app::App& app, const std::vector<chat::Attachment>& attachments) override {
    files::prepare_model_images(app::home(app), attachments);
    // This implementation reports ok on each call; the Status lets another implementation of the
    // interface report a failure.
    return {};
  }

 private:
  // Obtained once when the object is built and shared by its fetches. Each call of
  // relay_attachment_files makes a new object with its own access.
  std::shared_ptr<relay::RelayMachineAccess> relay_access_ = relay::sign_in_relay_machine_access();
};

}  // namespace

std::shared_ptr<AttachmentFiles> relay_attachment_files() { return std::make_shared<RelayAttachmentFiles>(); }

}  // namespace zelto::turn
