// An AttachmentFiles fake: attachments copy to "{working folder}/{name}"
// unless their id is listed as failing, images are one image part, and
// every fetch and preparation is recorded.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runner/src/bots/turn/attachment_files.hpp"

namespace zelto::testing {

class FakeAttachmentFiles final : public turn::AttachmentFiles {
 public:
  Task<Status> fetch_attachment(app::App& app, const chat::Attachment& attachment) override;
  Result<std::filesystem::path> copy_attachment_to_workspace(app::App& app, const chat::Attachment& attachment,
                                                             const std::filesystem::path& working_folder) override;
  Result<std::vector<agent::ContentPart>> keep_attachment_image(app::App& app,
                                                                const chat::Attachment& attachment) override;
  Status prepare_model_images(app::App& app, const std::vector<chat::Attachment>& attachments) override;

  // Ids whose fetch, copy or image fails.
  std::set<std::string> failing_fetches, failing_copies, failing_images;
  // Ids whose fetch fails that many more times as a full disk makes it.
  std::map<std::string, int> unwritable_fetches;
  std::string image_preparation_error;  // non-empty: prepare_model_images fails with it

  std::vector<std::string> fetched;              // attachment ids
  std::vector<std::vector<std::string>> images;  // ids per preparation job
};

}  // namespace zelto::testing
