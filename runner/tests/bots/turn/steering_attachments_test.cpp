/*
 * Checks the step that readies a turn's context for the model: steering messages become user
 * input, and the files they attach are fetched beforehand. The fixture builds an app with a home
 * folder, and pass() runs the coroutine to its end on a test loop, against a fake file source that
 * records fetches and image preparations or against one the test hands in. hold() puts a file on
 * disk so that its attachment counts as already there. The tests then compare the returned
 * messages, the fake's records and the captured warnings.
 */
#include "runner/src/bots/turn/steering_attachments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/src/messages/custom_kinds.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/turn/attachment_files.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_attachment_files.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;

// Works on text messages alone: std::get throws when the body holds another kind.
chat::Message with_files(chat::Message message, std::vector<chat::Attachment> files) {
  std::get<chat::TextBody>(message.body).attachments = std::move(files);
  return message;
}

// Carries the written JSON form of the chat message, so the code under test has to read it back
// before it can use it.
agent::AgentMessage steering(const chat::Message& message) {
  return agent::steering_message(chat::write_message_value(message), message.created_at);
}

// Takes raw data, so a test can send a steering message whose payload is no chat message at all.
agent::AgentMessage steering_data(json::Value data) { return agent::steering_message(std::move(data), 1); }

agent::AgentMessage user_says(std::string text) {
  agent::UserMessage user;
  user.content.push_back(agent::TextPart{std::move(text)});
  return user;
}

struct SteeringAttachments : ::testing::Test {
  testing::TestLoop loop;
  AppFixture f;
  testing::FakeAttachmentFiles files;
  roster::Bot bot = AppFixture::sample_bot("b1", "Ada");
  // Reads f.home(), so it has to stay below f: members are initialized in the order they are
  // declared.
  std::filesystem::path folder = f.home() / "work";

  SteeringAttachments() {
    f.add_bot(bot);
    // hold() relies on this folder, because an ofstream does not create directories and fails
    // without throwing.
    std::filesystem::create_directories(f.home() / "files");
    std::filesystem::create_directories(folder);
  }

  // A null `with` selects the fake. The bot is read at each call, so a test can change bot.model
  // between two passes.
  std::vector<agent::AgentMessage> pass(std::vector<agent::AgentMessage> context, AttachmentFiles* with = nullptr) {
    return loop.run(fetch_message_attachments(std::move(context), f.app(), with ? *with : files, bot, folder,
                                              CancellationToken()));
  }
  // The name is the attachment id, not the file's display name. The temporary stream closes at the
  // end of the statement, so the file is complete on return.
  void hold(std::string_view name) { std::ofstream(f.home() / "files" / std::string(name)) << "x"; }
};

TEST_F(SteeringAttachments, AContextWithoutSteeringComesBackEqual) {
  const std::vector<agent::AgentMessage> context = {user_says("one"), user_says("two")};
  EXPECT_EQ(pass(context), context);
  agent::CustomMessage other;
  other.kind = "zelto_steering_old";  // only the exact kind is steering
  other.data = json::Value("x");
  EXPECT_EQ(pass({other}), std::vector<agent::AgentMessage>{other});
  EXPECT_TRUE(files.fetched.empty());
}

TEST_F(SteeringAttachments, TurnsSteeringIntoInputAfterFetchingItsFiles) {
  const chat::Attachment held{"att-held", "held.txt", "text/plain", 1, {}, {}};
  const chat::Attachment missing{"att-missing", "new.pdf", "application/pdf", 1, {}, {}};
  // An id that climbs out of the files folder: joined to it, "../x" names home/x, the path the
  // last check expects to be absent.
  const chat::Attachment refused{"../x", "sneaky.txt", "text/plain", 1, {}, {}};
  hold("att-held");
  const chat::Message theirs = with_files(testing::user_text("m1", "c1", "look", 5), {held, missing, refused});
  const chat::Message bots = with_files(testing::bot_text("m2", "c1", "b1", "mine", 6), {missing});
  testing::LogCapture log("warn");

  const auto out = pass({user_says("before"), steering(theirs), steering(bots), steering_data(json::Value(42)),
                         user_says("after")});
  // The bot's message and the unreadable data are left out; the user's
  // message became input.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], user_says("before"));
  EXPECT_TRUE(std::holds_alternative<agent::UserMessage>(out[1]));
  EXPECT_EQ(out[2], user_says("after"));
  // The held file is not fetched; the bot's message's files still are.
  EXPECT_EQ(files.fetched, (std::vector<std::string>{"att-missing", "att-missing"}));
  // ASSERT instead of EXPECT, because the next check indexes the first line and needs it to exist.
  ASSERT_EQ(log.lines().size(), 1u) << "only the refused id";
  EXPECT_NE(log.lines()[0].find("fetching an attachment error=Invalid attachment id for sneaky.txt"),
            std::string::npos)
      << log.lines()[0];
  EXPECT_FALSE(std::filesystem::exists(f.home() / "x"));
}

TEST_F(SteeringAttachments, WithoutARelayEachMissingFileIsLoggedAndTheMessageStillArrives) {
  // The real source, used in an app that has no relay. pass() takes a bare pointer, so the
  // shared_ptr stays in scope for the whole test.
  const std::shared_ptr<AttachmentFiles> real = relay_attachment_files();
  const chat::Attachment missing{"att-1", "plan.pdf", "application/pdf", 1, {}, {}};
  testing::LogCapture log("warn");
  const auto out = pass({steering(with_files(testing::user_text("m1", "c1", "see", 5), {missing}))}, real.get());
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("fetching an attachment error=no relay configured name=plan.pdf"),
            std::string::npos)
      << log.lines()[0];
  const auto& user = std::get<agent::UserMessage>(out[0]);
  // The log is for the maintainer, but the model has to learn of the failure too, so one of the
  // text parts must say so. The position of that part is left open.
  bool notes_the_file = false;
  for (const auto& part : user.content) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) {
      notes_the_file |= text->text.view().find("could not be fetched on this Runner") != std::string_view::npos;
    }
  }
  EXPECT_TRUE(notes_the_file);
}

TEST_F(SteeringAttachments, PreparesImagesOnceAndOnlyForModelsThatTakeThem) {
  const chat::Attachment png{"att-png", "a.png", "image/png", 1, {}, {}};
  // Cases at the edge of what counts as an image: the lower-case "image/" type is prepared, while
  // the same type in capitals and the bare word "image" are passed over.
  const chat::Attachment capitals{"att-caps", "b.png", "IMAGE/PNG", 1, {}, {}};
  const chat::Attachment bare{"att-bare", "c", "image", 1, {}, {}};
  // With all three files on disk, the media type and the model are what decide.
  for (const char* id : {"att-png", "att-caps", "att-bare"}) hold(id);
  const chat::Message message = with_files(testing::user_text("m1", "c1", "pics", 5), {png, capitals, bare});

  bot.model = "none-such";  // takes no images
  pass({steering(message)});
  EXPECT_TRUE(files.images.empty());

  bot.model = "deepseek-test";
  pass({steering(message)});
  // The outer list has one entry for each preparation, the inner list the ids prepared together.
  EXPECT_EQ(files.images, (std::vector<std::vector<std::string>>{{"att-png"}}));
  // The cached form lies beside the file as "<id>.inline.json". Its content here is just "x", so
  // its presence is enough to skip the work.
  hold("att-png.inline.json");
  pass({steering(message)});
  EXPECT_EQ(files.images.size(), 1u) << "the cached image is not made again";

  // Without the cache the preparation runs again and meets the error set below. The message must
  // still come through, with the failure logged.
  std::filesystem::remove(f.home() / "files" / "att-png.inline.json");
  files.image_preparation_error = "decoder broke";
  testing::LogCapture log("warn");
  EXPECT_EQ(pass({steering(message)}).size(), 1u);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("making attachments' images for the model error=decoder broke"),
            std::string::npos)
      << log.lines().back();
}

}  // namespace
}  // namespace zelto::turn
