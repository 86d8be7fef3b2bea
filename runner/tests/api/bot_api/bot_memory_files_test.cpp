/*
 * Runs the two bot memory methods through the standard method table against real files, with one
 * bot on this Device, one on another known Device and one on a Runner that no device record names.
 * The local bot must end in a written MEMORY.md, and the other two must give readable errors.
 * SetUp stores the machine record and devices before the bots, and each test then goes through
 * `call`, which returns either compact JSON or an "error: " text.
 */
#include "runner/src/api/bot_api/bot_memory_files.hpp"

#include <gtest/gtest.h>

#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::bot_api {
namespace {

using testing::AppFixture;

struct BotMemoryBindings : ::testing::Test, testing::ApiDispatch {
  void SetUp() override {
    fixture.give_machine_record();
    fixture.add_device(AppFixture::sample_device(fixture.device_id(), "zulu"));
    fixture.add_device(AppFixture::sample_device("dev-phone", "Phone"));
    add("b-here", fixture.device_id());
    add("b-away", "dev-phone");
    add("b-lost", "dev-gone");
  }
  void add(std::string_view id, std::string runner_id) {
    roster::Bot bot = AppFixture::sample_bot(id, "Ann");
    bot.runner_id = std::move(runner_id);
    fixture.add_bot(bot);
  }
};

TEST_F(BotMemoryBindings, TheStandardMethodsServeTheRealFilesHere) {
  // What is stored is not what was sent: the 8 characters of "hunter22" are replaced by a marker
  // and a newline is added. The returned hash covers the stored text, so a client cannot compute
  // it from its own input.
  const std::string written = call("bots.memory.write", R"({"bot_id":"b-here","text":"pwd: hunter22"})");
  const std::string stored = "pwd: «redacted 8 chars»\n";
  EXPECT_EQ(written, R"({"hash":")" + memory::memory_hash(stored) + R"("})");
  EXPECT_EQ(testing::read_file(fixture.home() / "workspaces" / "b-here" / "MEMORY.md"), stored);

  const json::Value read = json::parse(call("bots.memory", R"({"bot_id":"b-here"})")).value();
  EXPECT_EQ(read.find("index")->find("text")->as_string(), stored);
  EXPECT_EQ(json::write_compact(*read.find("here")), "true");
  EXPECT_EQ(read.find("runner")->as_string(), "zulu");
  EXPECT_EQ(read.find("bot_id")->as_string(), "b-here");
}

// The standard binding sends a request to the bot's Runner; without a relay
// it cannot leave.
TEST_F(BotMemoryBindings, OtherRunnersAreAskedThroughTheRelay) {
  // One set of params serves both methods. The text is there for the write, which needs it.
  for (const char* method : {"bots.memory", "bots.memory.write"}) {
    EXPECT_EQ(call(method, R"({"bot_id":"b-away","text":"x"})"),
              "error: No relay is configured, so this Device cannot reach Phone.");
    EXPECT_EQ(call(method, R"({"bot_id":"b-lost","text":"x"})"),
              "error: That bot is assigned to a Runner this Device does not know yet.");
  }
}

}  // namespace
}  // namespace zelto::bot_api
