/*
 * Checks how the memory methods choose between a bot hosted here and one on another Runner. Bots
 * whose runner_id equals this Device's id are served from files, and the rest become a request
 * recorded by the fake `runners`, which replies with whatever `answer` holds. A test therefore
 * sets `answer` before the call and reads `sent` after it. Local cases also check that `sent`
 * stays empty, which proves that nothing was forwarded.
 */
#include "runner/src/api/bot_api/bot_memory_methods.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/bots/memory/memory_edit_error.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::bot_api {
namespace {

using testing::AppFixture;
using testing::BotApiFixture;

// Four bots cover the hosting cases: here, on a known Device, on an unknown one, and on an id that
// nearly matches this Device's.
struct BotMemoryMethods : ::testing::Test {
  BotApiFixture f;

  void SetUp() override {
    roster::Bot here = AppFixture::sample_bot("b-here", "Ann");
    here.runner_id = f.device_id;
    f.app_fixture.add_bot(here);
    roster::Bot away = AppFixture::sample_bot("b-away", "Bea");
    away.runner_id = "dev-ios";
    f.app_fixture.add_bot(away);
    roster::Bot lost = AppFixture::sample_bot("b-lost", "Cy");
    lost.runner_id = "dev-gone";
    f.app_fixture.add_bot(lost);
    // Differs from this Device's id only in case: not this Runner.
    roster::Bot near = AppFixture::sample_bot("b-near", "Di");
    std::string upper = f.device_id;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id without lowercase letters would be unchanged by the loop and so match this Device. In
    // that case an "x" is added: "ab1" gives "AB1", but "12" gives "12x".
    near.runner_id = upper == f.device_id ? f.device_id + "x" : upper;
    f.app_fixture.add_bot(near);
  }
  // The path where the fake memory files keep a bot's MEMORY.md, so tests can plant a file before
  // a read or inspect it after a write.
  std::filesystem::path memory_md(std::string_view bot_id) {
    return memory::memory_md_path(testing::FakeBotMemoryFiles::workspace(f.app(), bot_id));
  }
};

// A Runner without a device record has no name to show, so the fallback "its Runner" is used,
// which still reads well inside a sentence.
TEST_F(BotMemoryMethods, HostingAndRunnerNames) {
  const auto bot = [&](std::string_view id) { return *roster::find_bot(f.app(), id); };
  EXPECT_TRUE(bot_runs_here(f.app(), bot("b-here")));
  EXPECT_FALSE(bot_runs_here(f.app(), bot("b-away")));
  EXPECT_FALSE(bot_runs_here(f.app(), bot("b-near")));
  EXPECT_EQ(runner_display_name(f.app(), f.device_id), "zulu");
  EXPECT_EQ(runner_display_name(f.app(), "dev-ios"), "Phone");
  EXPECT_EQ(runner_display_name(f.app(), "dev-gone"), "its Runner");
}

TEST_F(BotMemoryMethods, ReadServesHostedBotsHereAndForwardsTheOthers) {
  // The folder must exist first, because std::ofstream creates a file but not its parent folders.
  std::filesystem::create_directories(memory_md("b-here").parent_path());
  std::ofstream(memory_md("b-here")) << "- likes tea\n";
  const json::Value here = f.result("bots.memory", R"({"bot_id":"b-here"})");
  EXPECT_EQ(json::write_compact(*here.find("text")), R"("- likes tea\n")");
  EXPECT_EQ(json::write_compact(*here.find("here")), "true");
  EXPECT_EQ(json::write_compact(*here.find("runner")), R"("zulu")");
  EXPECT_EQ(json::write_compact(*here.find("bot_id")), R"("b-here")");
  EXPECT_TRUE(f.runners->sent.empty());

  // The remote answer says here is true and the runner is "x", as seen from its own side. Both
  // must be overwritten with this Device's view, false and "Phone", while text and hash pass
  // through.
  f.runners->answer = *json::parse(R"({"text":"far","hash":"h1","here":true,"runner":"x"})");
  EXPECT_EQ(f.call("bots.memory", R"({"bot_id":"b-away"})"),
            R"({"bot_id":"b-away","hash":"h1","here":false,"runner":"Phone","text":"far"})");
  ASSERT_EQ(f.runners->sent.size(), 1u);
  EXPECT_EQ(f.runners->sent[0].runner_id, "dev-ios");
  EXPECT_EQ(f.runners->sent[0].verb, "memory.read");
  EXPECT_EQ(f.runners->sent[0].body, R"({"bot_id":"b-away"})");
  EXPECT_EQ(f.runners->sent[0].limit, std::chrono::seconds(20));

  // Even when the answer brings no members, the caller still gets bot_id, here and runner.
  f.runners->answer = json::Value();
  EXPECT_EQ(f.call("bots.memory", R"({"bot_id":"b-lost"})"), R"({"bot_id":"b-lost","here":false,"runner":"its Runner"})");
}

// The first failing check decides the error: bot_id, then whether the bot exists, then text. The
// row with "nobody" and text 5 breaks two rules and must report the unknown bot. None of these
// calls may reach another Runner.
TEST_F(BotMemoryMethods, FailuresInTheirOrderAndForwardingTextsUnchanged) {
  struct Case {
    std::string method;
    std::string params;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bots.memory", R"({})", "missing bot_id"},
      {"bots.memory", R"({"bot_id":""})", "missing bot_id"},
      {"bots.memory", R"({"bot_id":"nobody"})", "Unknown bot"},
      {"bots.memory.write", R"({"text":"x"})", "missing bot_id"},
      {"bots.memory.write", R"({"bot_id":"nobody","text":5})", "Unknown bot"},
      {"bots.memory.write", R"({"bot_id":"b-here","text":5})", "missing text"},
      {"bots.memory.write", R"({"bot_id":"b-here"})", "missing text"},
      {"bots.memory.write", R"({"bot_id":"b-here","text":null})", "missing text"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.call(c.method, c.params), "error: " + c.error) << c.method << c.params;
  EXPECT_TRUE(f.runners->sent.empty());

  for (const std::string text : {"That bot is assigned to a Runner this Device does not know yet.",
                                 "Phone is offline.", "Phone did not answer in time.",
                                 "Ann runs on Phone, not here."}) {
    // The same failure is given to a read and a write, and each must return it word for word with
    // nothing wrapped around it.
    f.runners->answer = fail(text);
    EXPECT_EQ(f.call("bots.memory", R"({"bot_id":"b-away"})"), "error: " + text);
    EXPECT_EQ(f.call("bots.memory.write", R"({"bot_id":"b-away","text":"x"})"), "error: " + text);
  }
}

// Follows one file through four writes. Each step depends on the file and the hash left by the one
// before, so their order matters.
TEST_F(BotMemoryMethods, WriteHereChecksTheHashAndWritesEmptyText) {
  const json::Value first = f.result("bots.memory.write", R"({"bot_id":"b-here","text":"- one"})");
  const std::string hash = first.find("hash")->as_string();
  EXPECT_EQ(first.as_object().size(), 1u);
  EXPECT_EQ(testing::read_file(memory_md("b-here")), "- one");

  // A hash that does not match the file refuses the write, and the file must still hold "- one"
  // afterwards.
  const std::string stale = f.call("bots.memory.write", R"({"bot_id":"b-here","text":"- two","expected_hash":"0000"})");
  EXPECT_EQ(stale, "error: " + std::string(memory::memory_changed_text));
  EXPECT_EQ(testing::read_file(memory_md("b-here")), "- one");

  // The hash from the first write still matches, because the refused write changed nothing. A
  // successful write returns a new hash for the next edit.
  const json::Value fresh =
      f.result("bots.memory.write", R"({"bot_id":"b-here","text":"- two","expected_hash":")" + hash + R"("})");
  EXPECT_NE(fresh.find("hash")->as_string(), hash);
  EXPECT_EQ(testing::read_file(memory_md("b-here")), "- two");

  // Without expected_hash it always writes; "" leaves an empty file.
  f.result("bots.memory.write", R"({"bot_id":"b-here","text":"","expected_hash":""})");
  EXPECT_EQ(testing::read_file(memory_md("b-here")), "");
  EXPECT_TRUE(f.runners->sent.empty());
}

TEST_F(BotMemoryMethods, WriteElsewhereForwardsTheBodyAndPassesTheAnswerOn) {
  f.runners->answer = *json::parse(R"({"hash":"abc","extra":1})");
  // Empty text is a valid value and is forwarded, not reported as missing. The unknown member
  // "extra" in the answer is kept.
  EXPECT_EQ(f.call("bots.memory.write", R"({"bot_id":"b-away","text":""})"), R"({"extra":1,"hash":"abc"})");
  EXPECT_EQ(f.call("bots.memory.write", R"({"bot_id":"b-away","text":"t","expected_hash":"h0"})"),
            R"({"extra":1,"hash":"abc"})");
  ASSERT_EQ(f.runners->sent.size(), 2u);
  EXPECT_EQ(f.runners->sent[0].verb, "memory.write");
  // The forwarded body names expected_hash even when the caller left it out, as null, so both
  // requests have the same three members.
  EXPECT_EQ(f.runners->sent[0].body, R"({"bot_id":"b-away","expected_hash":null,"text":""})");
  EXPECT_EQ(f.runners->sent[1].body, R"({"bot_id":"b-away","expected_hash":"h0","text":"t"})");
  EXPECT_EQ(f.runners->sent[1].limit, std::chrono::seconds(20));
  // A forwarded write must leave no file behind on this Device.
  EXPECT_FALSE(std::filesystem::exists(memory_md("b-away")));
}

// Without a machine record this Device has no id to compare with. A bot with an empty runner_id
// must not count as a match for that, so the read is forwarded, with the empty id, and fails with
// the requester's own text.
TEST(BotMemoryWithoutMachineRecord, EveryBotIsElsewhere) {
  testing::TestLoop loop;
  testing::AppFixture fixture;
  roster::Bot bot = AppFixture::sample_bot("b1", "Ann");
  bot.runner_id = "";
  fixture.add_bot(bot);
  EXPECT_FALSE(bot_runs_here(fixture.app(), bot));
  testing::FakeBotMemoryFiles memory;
  testing::FakeRunnerRequests runners;
  runners.answer = fail("This Device has no keys yet.");
  const auto read = loop.run(bots_memory(fixture.app(), *json::parse(R"({"bot_id":"b1"})"), memory, runners));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "This Device has no keys yet.");
  ASSERT_EQ(runners.sent.size(), 1u);
  EXPECT_EQ(runners.sent[0].runner_id, "");
}

}  // namespace
}  // namespace zelto::bot_api
