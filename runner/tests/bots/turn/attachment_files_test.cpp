/*
 * Follows one user message with two attachments, one stored and one not, into the input for a
 * turn. Preparing the images leaves an outcome file beside the stored bytes; building the input
 * then copies the file into the working folder and takes the image from that outcome. The test
 * overwrites the outcome file twice, with another image and with an error, to show that later
 * calls rely on it.
 */
#include "runner/src/bots/turn/attachment_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/src/base/base64.hpp"
#include "base/src/images/image_encode.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/state/files/image_outcome.hpp"
#include "runner/src/state/files/stored_files.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::turn {
namespace {

namespace fs = std::filesystem;

// The files a Runner binds: a user's message with attachments becomes the
// text, each copy in the working folder named, and the image.
TEST(RelayAttachmentFiles, GiveATurnCopiesAndKeptImages) {
  testing::AppFixture f;
  testing::TempFolder work;
  const std::shared_ptr<AttachmentFiles> attachment_files = relay_attachment_files();
  const std::string png = images::encode_png(testing::pattern_image(4, 3)).value();
  // Only att-p gets stored bytes; att-gone stays a mere description, which leads to the "could not
  // be fetched" text.
  ASSERT_TRUE(files::write_stored_file(f.home(), "att-p", png).ok());
  const chat::Attachment photo{"att-p", "photo.png", "image/png", png.size(), 4, 3};
  const chat::Attachment gone{"att-gone", "gone.pdf", "application/pdf", 5, {}, {}};
  chat::Message message = testing::user_text("m1", "c1", "look", 2);
  std::get<chat::TextBody>(message.body).attachments = {photo, gone};

  // The missing attachment does not make preparation fail as a whole.
  ASSERT_TRUE(attachment_files->prepare_model_images(f.app(), {photo, gone}).ok());
  const fs::path cache = f.home() / "files" / "att-p.inline.json";
  ASSERT_TRUE(fs::exists(cache));

  // The attachment's id is a folder of its own in the path, so two attachments with the same file
  // name do not collide.
  const fs::path copy = work.path() / "attachments" / "att-p" / "photo.png";
  const std::string attached = "[Attached: photo.png (image/png, " + std::to_string(png.size()) + " B) at " +
                               copy.string() + "]";
  const auto made = build_synced_turn_input(f.app(), *attachment_files, message, work.path(), true);
  ASSERT_TRUE(made);
  // Parts follow the order of the attachments, and a file's note comes before its image. The
  // message time of 2 seconds becomes 2000 milliseconds.
  const agent::UserMessage expected{
      {agent::TextPart{"look"}, agent::TextPart{attached}, agent::ImagePart{encode_base64(png), "image/png"},
       agent::TextPart{"[Attachment gone.pdf (application/pdf) could not be fetched on this Runner]"}},
      2000};
  EXPECT_TRUE(*made == agent::AgentMessage(expected));
  EXPECT_EQ(testing::read_file(copy), png);

  // A later turn takes the kept image as it is.
  ASSERT_TRUE(files::save_image_outcome(cache, chat::Inline{"a2VwdA==", "image/jpeg", "It was scaled down."}).ok());
  const auto again = build_synced_turn_input(f.app(), *attachment_files, message, work.path(), true);
  ASSERT_TRUE(again);
  // The image differs from the stored PNG, so this input can only come from the saved outcome. Its
  // remark goes between the file's note and the image.
  const agent::UserMessage kept{
      {agent::TextPart{"look"}, agent::TextPart{attached}, agent::TextPart{"It was scaled down."},
       agent::ImagePart{"a2VwdA==", "image/jpeg"},
       agent::TextPart{"[Attachment gone.pdf (application/pdf) could not be fetched on this Runner]"}},
      2000};
  EXPECT_TRUE(*again == agent::AgentMessage(kept));
  // A failure is kept like an image: the PNG is still stored, yet the saved error comes back with
  // its message unchanged.
  ASSERT_TRUE(files::save_image_outcome(cache, fail("it could not be made small enough")).ok());
  const auto refused = attachment_files->keep_attachment_image(f.app(), photo);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "it could not be made small enough");
}

}  // namespace
}  // namespace zelto::turn
