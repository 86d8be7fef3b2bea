// The files of a chat's attachments as a turn uses them: fetched from the
// relay into the files folder, copied into the bot's working folder, and
// made into the images a model takes. The Runner binds the relay and the
// files folder; a test stands in for the relay's answers and for files that
// cannot be written, copied or decoded.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "agent/src/messages/agent_message.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/records/chat/attachment.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class AttachmentFiles {
 public:
  virtual ~AttachmentFiles() = default;

  // Fetches an attachment this Runner lacks from the relay into the files
  // folder.
  virtual Task<Status> fetch_attachment(app::App& app, const chat::Attachment& attachment) = 0;
  // Copies the attachment into the working folder; the copy's path.
  virtual Result<std::filesystem::path> copy_attachment_to_workspace(app::App& app,
                                                                     const chat::Attachment& attachment,
                                                                     const std::filesystem::path& working_folder) = 0;
  // The attachment's image as the model receives it.
  virtual Result<std::vector<agent::ContentPart>> keep_attachment_image(app::App& app,
                                                                        const chat::Attachment& attachment) = 0;
  // Prepares the images of the attachments (blocking work).
  virtual Status prepare_model_images(app::App& app, const std::vector<chat::Attachment>& attachments) = 0;
};

// Attachments fetched from the relay with this machine's sign-in, copies
// and images from the files folder.
std::shared_ptr<AttachmentFiles> relay_attachment_files();

}  // namespace zelto::turn
