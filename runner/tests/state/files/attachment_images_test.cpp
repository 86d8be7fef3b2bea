/*
 * Checks that an attachment's image is prepared for the model once and that the outcome, an image
 * or a reason for refusal, is kept as JSON beside the stored file. The KeptImages tests store
 * bytes under an attachment id, call keep_attachment_image with an intake that records what it is
 * given, and then look at the cache file. A kept outcome is answered before the stored file is
 * read. A failed read is not kept, so a later call can still succeed, and a refused id stops
 * before any file is touched.
 */
#include "runner/src/state/files/attachment_images.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/files/image_outcome.hpp"
#include "runner/src/state/files/stored_files.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::files {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

const chat::Inline small_image{"aGk=", "image/png", std::nullopt};

// An outcome as one comparable line.
std::string shown(const chat::InlineOutcome& outcome) {
  if (!outcome.ok()) return "Err " + outcome.error().message();
  return "Ok " + outcome->data + " " + outcome->mime_type + " " + outcome->note.value_or("(no note)");
}
// The text "none" stands for a file that gave no outcome at all, as opposed to "Err", which is a
// reason that was kept and read back.
std::string shown(const std::optional<chat::InlineOutcome>& outcome) { return outcome ? shown(*outcome) : "none"; }

TEST(ImageOutcome, SavedInTheIndentedFormAndReadInAnyLayout) {
  TempFolder folder;
  const fs::path path = folder.path() / "att-1.inline.json";
  ASSERT_TRUE(save_image_outcome(path, small_image).ok());
  EXPECT_EQ(testing::read_file(path),
            "{\n  \"Ok\": {\n    \"data\": \"aGk=\",\n    \"mime_type\": \"image/png\",\n    \"note\": null\n  }\n}");
  // The mode lets the owner read and write the file and gives nobody else access.
  EXPECT_EQ(testing::file_mode(path), 0600u);
  EXPECT_EQ(shown(load_image_outcome(path)), "Ok aGk= image/png (no note)");
  // The second save goes to the same path and has to replace the longer image text completely,
  // with nothing of it left behind the new end.
  ASSERT_TRUE(save_image_outcome(path, fail("too large")).ok());
  EXPECT_EQ(testing::read_file(path), "{\n  \"Err\": \"too large\"\n}");
  const auto err = load_image_outcome(path);
  ASSERT_TRUE(err && !err->ok());
  EXPECT_EQ(err->error().message(), "too large");

  struct Case {
    std::string text;
    std::string outcome;
  };
  // Layout and an optional note are free, but the object must hold exactly one of Ok and Err in
  // the right shape. With neither, with both, or with an Err that is not a text, the file counts
  // as no outcome.
  const std::vector<Case> cases = {
      {R"({"Ok":{"data":"aGk=","mime_type":"image/png","note":null}})", "Ok aGk= image/png (no note)"},
      {R"({"Ok":{"data":"aGk=","mime_type":"image/png","note":"scaled"}})", "Ok aGk= image/png scaled"},
      {" {\n \"Err\" :\t\"why\" } ", "Err why"},
      {"", "none"},
      {"{}", "none"},
      {R"({"Ok":{}})", "none"},
      {R"({"Ok":{"data":"aGk=","mime_type":"image/png"},"Err":"both"})", "none"},
      {R"({"Err":5})", "none"},
      {R"(["Err","x"])", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    folder.write("case.inline.json", c.text);
    EXPECT_EQ(shown(load_image_outcome(folder.path() / "case.inline.json")), c.outcome);
  }
  EXPECT_EQ(shown(load_image_outcome(folder.path() / "missing.inline.json")), "none");
  // A file larger than any kept image is not read.
  folder.write("huge.inline.json", R"({"Err":")" + std::string(max_image_outcome_bytes, 'x') + R"("})");
  // The text is well-formed and ten bytes over the limit: eight before the filler and two after
  // it. Its size is therefore the sole reason it is refused.
  EXPECT_EQ(shown(load_image_outcome(folder.path() / "huge.inline.json")), "none");
}

// gtest builds a new fixture for each test, so the home folder and the record of intake calls
// start empty.
struct KeptImages : ::testing::Test {
  TempFolder home;
  std::vector<std::string> prepared;  // the bytes the intake was given
  // The call is recorded before the bytes are judged, so prepared.size() counts refused calls too.
  // Any bytes but "not an image" give the same fixed image, which keeps the tests free of real
  // image decoding.
  ImagePreparer intake = [this](std::string_view bytes) -> chat::InlineOutcome {
    prepared.emplace_back(bytes);
    if (bytes == "not an image") return fail("it is not an image Zelto can read");
    return chat::Inline{"cHJlcGFyZWQ=", "image/jpeg", "It was scaled down."};
  };
  const chat::Attachment photo{.id = "att-p", .name = "photo.png", .mime = "image/png", .size = 5};
  // The cache name is the attachment id plus ".inline.json", in the same folder as the stored
  // file.
  fs::path cache() const { return home.path() / "files" / "att-p.inline.json"; }
};

TEST_F(KeptImages, PreparedOnceAndAnsweredFromTheCache) {
  ASSERT_TRUE(write_stored_file(home.path(), "att-p", "bytes").ok());
  const chat::InlineOutcome first = keep_attachment_image(home.path(), photo, intake);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->note, "It was scaled down.");
  EXPECT_EQ(prepared, std::vector<std::string>{"bytes"});
  EXPECT_EQ(shown(load_image_outcome(cache())), shown(first));
  // The answer alone could also come from a second preparation, as the intake gives equal results.
  // The count on the next line shows that the cache answered.
  EXPECT_EQ(shown(keep_attachment_image(home.path(), photo, intake)), shown(first));
  EXPECT_EQ(prepared.size(), 1u);

  // A kept reason is answered as well, even with the stored file gone.
  ASSERT_TRUE(save_image_outcome(cache(), fail("it could not be made small enough")).ok());
  // With the stored file gone, a call that read it first would report a read error instead of the
  // kept reason.
  fs::remove(home.path() / "files" / "att-p");
  const chat::InlineOutcome refused = keep_attachment_image(home.path(), photo, intake);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "it could not be made small enough");
  EXPECT_EQ(prepared.size(), 1u);

  // A reason from the intake is kept too.
  const chat::Attachment text{.id = "att-t", .name = "t.png", .mime = "image/png"};
  ASSERT_TRUE(write_stored_file(home.path(), "att-t", "not an image").ok());
  EXPECT_FALSE(keep_attachment_image(home.path(), text, intake).ok());
  EXPECT_FALSE(keep_attachment_image(home.path(), text, intake).ok());
  // One call for the photo and one for this text. A third would mean that the refusal had not been
  // kept and the second request had run the intake again.
  EXPECT_EQ(prepared.size(), 2u);
  EXPECT_TRUE(fs::exists(home.path() / "files" / "att-t.inline.json"));
}

TEST_F(KeptImages, AnUnreadableFileIsNotKeptAndIsTriedAgain) {
  // Nothing is stored under the id yet, so the reason carries the system's own error text.
  const chat::InlineOutcome missing = keep_attachment_image(home.path(), photo, intake);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "it could not be read: No such file or directory");
  fs::create_directories(home.path() / "files" / "att-p");
  EXPECT_EQ(keep_attachment_image(home.path(), photo, intake).error().message(),
            "it could not be read: Is a directory");
  // A read error may pass, for instance once the file is stored. If it were kept, it would go on
  // being answered after that.
  EXPECT_FALSE(fs::exists(cache()));
  // Removes the empty folder that stood in the file's place, so the real bytes can be stored
  // there.
  fs::remove(home.path() / "files" / "att-p");
  ASSERT_TRUE(write_stored_file(home.path(), "att-p", "bytes").ok());
  EXPECT_TRUE(keep_attachment_image(home.path(), photo, intake).ok());
  // One entry after three calls: the two failed reads did not reach the intake.
  EXPECT_EQ(prepared, std::vector<std::string>{"bytes"});
}

TEST_F(KeptImages, ACacheThatCannotBeWrittenIsLoggedAndTheImageStillAnswered) {
  ASSERT_TRUE(write_stored_file(home.path(), "att-p", "bytes").ok());
  // A folder at the cache path cannot be written as a file, and the entry inside keeps it from
  // being removed as an empty one.
  fs::create_directories(cache() / "inside");
  testing::LogCapture log;
  EXPECT_TRUE(keep_attachment_image(home.path(), photo, intake).ok());
  const auto lines = log.lines();
  // The one line is for the failed write. Finding a folder where the cache should be is no outcome
  // to answer from and is not logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(" WARN keeping an attachment's image for the model error=")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" name=photo.png")) << lines[0];
}

TEST_F(KeptImages, ARefusedIdReadsAndWritesNothing) {
  // The file lies directly in the home folder, where "../identity.json" would lead from the files
  // folder.
  const fs::path secret = home.write("identity.json", "secret");
  // The first id leaves the files folder, the second has the form of another attachment's cache
  // file, and the empty one would name the folder itself.
  for (const std::string id : {"../identity.json", "att-x.inline.json", "a:b", ""}) {
    const chat::Attachment attachment{.id = id, .name = "face.png", .mime = "image/png"};
    const chat::InlineOutcome outcome = keep_attachment_image(home.path(), attachment, intake);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), "Invalid attachment id for face.png");
  }
  EXPECT_TRUE(prepared.empty());
  // The files folder was not even created, so the id is checked before any path is built up on
  // disk.
  EXPECT_FALSE(fs::exists(home.path() / "files"));
  EXPECT_EQ(testing::read_file(secret), "secret");
}

TEST_F(KeptImages, PreparingATurnsImagesSkipsOtherFiles) {
  ASSERT_TRUE(write_stored_file(home.path(), "att-p", "bytes").ok());
  // The document does have stored bytes, so it is skipped for its type and not because its file is
  // missing.
  ASSERT_TRUE(write_stored_file(home.path(), "att-d", "doc").ok());
  const std::vector<chat::Attachment> attachments = {
      photo, {.id = "att-d", .name = "d.pdf", .mime = "application/pdf"}};
  // The call hands nothing back to check here. Its effect shows in the intake's record and in the
  // cache files, ready for a later keep_attachment_image.
  prepare_model_images(home.path(), attachments, intake);
  EXPECT_EQ(prepared, std::vector<std::string>{"bytes"});
  EXPECT_TRUE(fs::exists(cache()));
  EXPECT_FALSE(fs::exists(home.path() / "files" / "att-d.inline.json"));
}

TEST(ImageIntakeBinding, GivesTheIntakesImageOrReason) {
  const chat::InlineOutcome refused = prepare_image_for_model("plain text");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "it is not an image Zelto can read");
}

}  // namespace
}  // namespace zelto::files
