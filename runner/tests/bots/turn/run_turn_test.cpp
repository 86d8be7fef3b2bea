#include "runner/src/bots/turn/run_turn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/records/chat/notice_body.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/one_provider_credentials.hpp"
#include "runner/tests/support/recording_turn_services.hpp"

namespace zelto::turn {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

constexpr std::string_view overflow_text = "400 Bad Request: prompt is too long: 210001 tokens > 199999 maximum";

class FakeInputs final : public TurnInputs {
 public:
  std::vector<agent::AgentMessage> messages;
  std::optional<std::filesystem::path> folder;
  std::vector<std::string> calls;
  std::function<void()> on_prepare;

  std::optional<std::filesystem::path> working_folder(app::App&, const roster::Bot&) override { return folder; }
  Task<TurnInput> prepare(app::App&, TurnSetup& setup) override {
    calls.push_back("prepare " + setup.chat.meta.id + (setup.steering ? " steering" : ""));
    if (on_prepare) on_prepare();
    co_return input();
  }
  TurnInput rebuild(app::App&, const TurnSetup& setup, const TurnInput&) override {
    calls.push_back("rebuild " + setup.chat.meta.id);
    return input();
  }
  TurnInput input() const {
    TurnInput input;
    input.system_prompt = "You are a bot.";
    input.messages = messages;
    input.memory_folder = "/memory";
    return input;
  }
};

class FakeCompaction final : public turn::TurnCompactor {
 public:
  std::vector<agent::CompactionOutcome> results;
  int calls = 0;
  Task<agent::CompactionOutcome> compact_whole_transcript(app::App&, const chat::Chat&, const roster::Bot&,
                                                          CancellationToken) override {
    ++calls;
    if (results.empty()) co_return agent::compaction_outcome::Failed{"compaction unavailable"};
    auto result = results.front();
    results.erase(results.begin());
    co_return result;
  }
  Task<agent::CompactionOutcome> compact_turn_context(app::App&, const chat::Chat&, const roster::Bot&,
                                                      std::span<const agent::AgentMessage>, std::string_view,
                                                      std::span<const std::shared_ptr<const agent::Tool>>,
                                                      CancellationToken) override {
    co_return agent::compaction_outcome::NothingToCompact{};
  }
};

agent::CompactionOutcome compacted(std::uint64_t tokens_before) {
  agent::CompactionResult result;
  result.tokens_before = tokens_before;
  return agent::compaction_outcome::Compacted{result};
}

class FakeAftermath final : public TurnAftermath {
 public:
  std::vector<std::string> pushes;
  std::vector<std::string> log_lines;
  std::optional<std::string> log_error;
  Task<void> send_push_notice(std::shared_ptr<app::App>, const chat::Chat&, const roster::Bot&,
                              std::string_view text) override {
    pushes.emplace_back(text);
    co_return;
  }
  Status append_daily_log(app::App&, const std::filesystem::path& folder, std::string_view entry,
                          std::string_view place) override {
    if (log_error) return fail(*log_error);
    log_lines.push_back(folder.string() + " " + std::string(place) + " · " + std::string(entry));
    return Status();
  }
};

struct TurnRunScene {
  TurnRunScene() : f(AppFixture::Unopened{}) {
    auto service = std::make_shared<std::unique_ptr<testing::OneProviderCredentials>>(std::make_unique<testing::OneProviderCredentials>());
    credentials = service->get();
    f.customize_services([service](app::AppServices& services) {
      if (*service) services.credentials_service = std::move(*service);
    });
    f.open();
    f.give_machine_record();
    f.add_device(AppFixture::sample_device(f.device_id(), "zulu"));
    f.add_device(AppFixture::sample_device("dev-linux", "linux"));
    roster::Bot bot = AppFixture::sample_bot("b1", "Ada");
    bot.provider = "anthropic";
    bot.runner_id = f.device_id();
    f.add_bot(bot);
    f.add_bot(AppFixture::sample_bot("b2", "Bo"));
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    f.add_chat(AppFixture::sample_chat("g1", {"b1", "b2"}));
    inputs->messages = {agent::user_text_message("Hello", f.clock())};
    seams = TurnRunSeams{services, inputs, compaction, aftermath};
  }

  void give_replies(std::vector<std::vector<agent::AssistantEvent>> replies) {
    testing::ScriptedProvider::Settings settings;
    settings.provider_id = "anthropic";
    settings.model_id = "claude-test";
    provider = std::make_shared<testing::ScriptedProvider>(std::move(replies), settings);
    credentials->provider = [p = provider] { return p; };
  }
  roster::Job job(std::string chat_id = "c1") {
    roster::Job job;
    job.id = "j1";
    job.chat_id = std::move(chat_id);
    job.bot_id = "b1";
    job.kind = "message";
    return job;
  }
  jobs::JobOutcome run(roster::Job job, CancellationToken cancel = CancellationToken()) {
    return loop.run(run_turn(f.shared_app(), std::move(job), cancel, seams));
  }
  std::vector<std::string> texts(std::string_view chat_id = "c1") {
    std::vector<std::string> out;
    for (const chat::Message& message : roster::page_messages(f.app(), chat_id, std::nullopt, 100).messages) {
      std::string line(chat::author_kind(message.author));
      // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
      line += " " + std::string(chat::message_state_kind(message.state)) + ": ";
#pragma GCC diagnostic pop
      if (const auto* text = std::get_if<chat::TextBody>(&message.body)) line += text->text;
      if (const auto* notice = std::get_if<chat::NoticeBody>(&message.body)) {
        line += notice->text + (notice->routine_id ? " [" + *notice->routine_id + "]" : "");
      }
      if (std::holds_alternative<chat::ToolBody>(message.body)) line += "card " + std::get<chat::ToolBody>(message.body).summary;
      out.push_back(line);
    }
    return out;
  }

  AppFixture f;
  testing::TestLoop loop;
  testing::OneProviderCredentials* credentials = nullptr;
  std::shared_ptr<testing::ScriptedProvider> provider;
  std::shared_ptr<testing::RecordingTurnServices> services = std::make_shared<testing::RecordingTurnServices>();
  std::shared_ptr<FakeInputs> inputs = std::make_shared<FakeInputs>();
  std::shared_ptr<FakeCompaction> compaction = std::make_shared<FakeCompaction>();
  std::shared_ptr<FakeAftermath> aftermath = std::make_shared<FakeAftermath>();
  TurnRunSeams seams;
};

struct TurnRunTest : ::testing::Test, TurnRunScene {};

TEST_F(TurnRunTest, MissingBotChatOrRoutineEndsWithErrorAndNothingElse) {
  give_replies({testing::text_reply("Hi")});
  struct Case {
    std::string_view name;
    std::function<void(roster::Job&)> change;
  };
  const Case cases[] = {
      {"bot", [](roster::Job& j) { j.bot_id = "gone"; }},
      {"chat", [](roster::Job& j) { j.chat_id = "gone"; }},
      {"routine", [](roster::Job& j) { j.routine_id = "rt-gone"; }},
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    roster::Job j = job();
    c.change(j);
    EXPECT_EQ(run(j), jobs::JobOutcome::error) << c.name;
    EXPECT_TRUE(texts().empty()) << c.name;
    EXPECT_TRUE(logs.lines().empty()) << c.name;
    EXPECT_TRUE(credentials->builds.empty()) << c.name;
  }
  EXPECT_EQ(provider->call_count(), 0u);
}

TEST_F(TurnRunTest, AProviderThatCannotBeBuiltLeavesANoticeAndNothingElse) {
  roster::Routine routine;
  routine.id = "rt-1";
  routine.bot_id = "b1";
  routine.name = "Daily";
  routine.prompt = "Report.";
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.push_back(routine); });
  const std::filesystem::path folder = f.home() / "work" / "b1";
  inputs->folder = folder;
  roster::Job j = job();
  j.routine_id = "rt-1";
  EXPECT_EQ(run(j), jobs::JobOutcome::error);
  EXPECT_EQ(texts(), (std::vector<std::string>{"system complete: Routine · Daily [rt-1]",
                                               "system complete: Ada cannot run yet: Anthropic is not connected. "
                                               "Connect Anthropic in Settings."}));
  EXPECT_TRUE(roster::find_routine(f.app(), "rt-1")->last_run_at);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(inputs->calls.empty());
  EXPECT_TRUE(aftermath->pushes.empty());
  EXPECT_TRUE(aftermath->log_lines.empty());
}

TEST_F(TurnRunTest, AModelMissingFromTheCatalogAsksForANewerOneAtMostEvery300Seconds) {
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots[0].model = " claude-next "; });
  f.catalog().set_updates_enabled(true);
  for (int turn = 0; turn < 2; ++turn) {
    give_replies({testing::text_reply("Hi")});
    run(job());
  }
  EXPECT_EQ(f.catalog().refreshes, 1);
  EXPECT_EQ(credentials->builds, (std::vector<std::string>{"anthropic/claude-next", "anthropic/claude-next"}));
  EXPECT_TRUE(f.app().plugin_host.last_catalog_check.copy());
  f.clock().advance(301s);
  f.catalog().refresh_error = "offline";
  testing::LogCapture logs;
  give_replies({testing::text_reply("Hi")});
  EXPECT_EQ(run(job()), jobs::JobOutcome::sent);
  EXPECT_EQ(f.catalog().refreshes, 2);
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_EQ(logs.lines()[0], " WARN checking for a newer model catalog error=offline "
                             "provider=anthropic model=claude-next");
  // A listed model, or updates off, asks for nothing.
  f.clock().advance(301s);
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots[0].model = "claude-test"; });
  give_replies({testing::text_reply("Hi")});
  run(job());
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots[0].model = "claude-next"; });
  f.catalog().set_updates_enabled(false);
  give_replies({testing::text_reply("Hi")});
  run(job());
  EXPECT_EQ(f.catalog().refreshes, 2);
}

TEST_F(TurnRunTest, ATurnRunsWithTheChatAsSessionAndRetriesAndLeavesItsFolder) {
  const std::filesystem::path folder = f.home() / "work" / "deep" / "b1";
  inputs->folder = folder;
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots[0].thinking = "huge"; });
  give_replies({testing::error_reply(testing::kRetryableErrorText), testing::text_reply("Hi there")});
  EXPECT_EQ(run(job()), jobs::JobOutcome::sent);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  const auto calls = provider->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request.options.session_id, "c1");
  EXPECT_EQ(services->take_calls(),
            (std::vector<std::string>{"activity j1 retry 1/3 1000 " + std::string(testing::kRetryableErrorText),
                                      "hand over c1 b1"}));
  EXPECT_EQ(texts(), std::vector<std::string>{"bot complete: Hi there"});
  EXPECT_EQ(aftermath->pushes, std::vector<std::string>{"Hi there"});
  EXPECT_EQ(aftermath->log_lines, std::vector<std::string>{"/memory in your chat with the user · said \"Hi there\""});
  // "huge" names no level: the provider is built with none.
  EXPECT_EQ(credentials->levels, std::vector<std::optional<models::ThinkingLevel>>{std::nullopt});
}

TEST_F(TurnRunTest, TheBotsThinkingLevelReachesTheProvider) {
  struct Case {
    std::optional<std::string> thinking;
    std::optional<models::ThinkingLevel> level;
  };
  const Case cases[] = {
      {"off", models::ThinkingLevel::off},
      {" High ", models::ThinkingLevel::high},
      {"xhigh", models::ThinkingLevel::xhigh},
      {"huge", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    f.app().roster.state.with_lock([&](roster::RosterState& s) { s.bots[0].thinking = c.thinking; });
    credentials->levels.clear();
    give_replies({testing::text_reply("Hi")});
    EXPECT_EQ(run(job()), jobs::JobOutcome::sent) << c.thinking.value_or("none");
    EXPECT_EQ(credentials->levels, std::vector<std::optional<models::ThinkingLevel>>{c.level})
        << c.thinking.value_or("none");
  }
}

TEST_F(TurnRunTest, ABotWhoseIdIsNoSafeFolderNameGetsNoTurn) {
  for (const std::string& id : std::vector<std::string>{"../escape-bot", "a/b", "", std::string(65, 'a')}) {
    roster::Bot bot = AppFixture::sample_bot(id, "Eve");
    bot.provider = "anthropic";
    bot.runner_id = f.device_id();
    f.app().roster.state.with_lock([&](roster::RosterState& s) { s.bots.push_back(bot); });
    give_replies({testing::text_reply("Hi")});
    credentials->builds.clear();
    testing::LogCapture logs;
    roster::Job j = job();
    j.bot_id = id;
    EXPECT_EQ(run(j), jobs::JobOutcome::error) << id;
    EXPECT_EQ(logs.lines(), std::vector<std::string>{" WARN bot id is not a safe folder name bot=" + id}) << id;
    EXPECT_TRUE(credentials->builds.empty()) << id;
    EXPECT_TRUE(inputs->calls.empty()) << id;
    EXPECT_EQ(provider->call_count(), 0u) << id;
    f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots.pop_back(); });
  }
  EXPECT_TRUE(texts().empty());
}

TEST_F(TurnRunTest, AWorkingFolderThatCannotBeMadeIsLoggedAndTheTurnGoesOn) {
  std::ofstream(f.home() / "file") << "x";
  inputs->folder = f.home() / "file" / "b1";
  give_replies({testing::text_reply("Hi")});
  testing::LogCapture logs;
  EXPECT_EQ(run(job()), jobs::JobOutcome::sent);
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_NE(logs.lines()[0].find(" WARN creating the bot's working directory error="), std::string::npos);
  EXPECT_NE(logs.lines()[0].find("dir=" + (f.home() / "file" / "b1").string()), std::string::npos);
}

TEST_F(TurnRunTest, ADirectChatRegistersItsSteeringForTheTurnAGroupNone) {
  for (std::string_view chat_id : {"c1", "g1"}) {
    std::optional<bool> steering_during_run;
    give_replies({testing::text_reply("Hi")});
    provider->hold();
    auto handle = loop.start(run_turn(f.shared_app(), job(std::string(chat_id)), CancellationToken(), seams));
    loop.run_until_idle();
    steering_during_run = jobs::chat_turn_handle(f.app(), chat_id).has_value();
    provider->release();
    loop.run(handle.join());
    EXPECT_EQ(*steering_during_run, chat_id == "c1") << chat_id;
    EXPECT_FALSE(jobs::chat_turn_handle(f.app(), chat_id)) << chat_id;
  }
  EXPECT_EQ(inputs->calls, (std::vector<std::string>{"prepare c1 steering", "prepare g1"}));
}

TEST_F(TurnRunTest, InputTheLoopRefusesFailsTheTurn) {
  struct Case {
    std::vector<agent::AgentMessage> messages;
    std::string error;
  };
  agent::AssistantMessage last;
  const Case cases[] = {
      {{}, "Cannot continue: no messages in context"},
      {{agent::user_text_message("Hi", f.clock()), last}, "Cannot continue from message role: assistant"},
  };
  for (const Case& c : cases) {
    give_replies({testing::text_reply("Hi")});
    inputs->messages = c.messages;
    testing::LogCapture logs;
    EXPECT_EQ(run(job()), jobs::JobOutcome::error) << c.error;
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"ERROR agent loop error=" + c.error});
    EXPECT_EQ(provider->call_count(), 0u);
    EXPECT_EQ(aftermath->log_lines.back(), "/memory in your chat with the user · the turn failed");
  }
  EXPECT_TRUE(aftermath->pushes.empty());
}

TEST_F(TurnRunTest, AnOverflowIsCompactedAndRunOnceMore) {
  struct Case {
    std::string_view name;
    std::optional<std::string> compaction_flag;
    std::vector<agent::CompactionOutcome> compactions;
    std::vector<std::vector<agent::AssistantEvent>> replies;
    jobs::JobOutcome outcome;
    int compaction_calls;
    std::vector<std::string> logs;
    std::vector<std::string> pushes;
  };
  const std::string failed_push = "Reply failed: " + std::string(overflow_text);
  const Case cases[] = {
      {"compacted and retried",
       std::nullopt,
       {compacted(180000)},
       {testing::error_reply(overflow_text), testing::text_reply("Done")},
       jobs::JobOutcome::sent,
       1,
       {" INFO the context overflowed; compacted and retried bot=Ada chat=c1 tokens_before=180000"},
       {"Done"}},
      {"a second overflow ends the turn",
       std::nullopt,
       {compacted(180000)},
       {testing::error_reply(overflow_text), testing::error_reply(overflow_text)},
       jobs::JobOutcome::error,
       1,
       {" INFO the context overflowed; compacted and retried bot=Ada chat=c1 tokens_before=180000"},
       {failed_push}},
      {"compaction off", "0", {}, {testing::error_reply(overflow_text)}, jobs::JobOutcome::error, 0, {}, {failed_push}},
      {"nothing compacted",
       std::nullopt,
       {agent::compaction_outcome::NothingToCompact{}},
       {testing::error_reply(overflow_text)},
       jobs::JobOutcome::error,
       1,
       {},
       {failed_push}},
      {"compaction failed",
       std::nullopt,
       {},
       {testing::error_reply(overflow_text)},
       jobs::JobOutcome::error,
       1,
       {" WARN compacting after an overflow error=compaction unavailable"},
       {failed_push}},
  };
  for (const Case& c : cases) {
    TurnRunScene t;
    t.f.set_variable("ZELTO_COMPACTION", c.compaction_flag);
    t.compaction->results = c.compactions;
    t.give_replies(c.replies);
    testing::LogCapture logs;
    EXPECT_EQ(t.run(t.job()), c.outcome) << c.name;
    EXPECT_EQ(t.compaction->calls, c.compaction_calls) << c.name;
    EXPECT_EQ(logs.lines(), c.logs) << c.name;
    EXPECT_EQ(t.aftermath->pushes, c.pushes) << c.name;
    EXPECT_EQ(t.inputs->calls.size(), c.outcome == jobs::JobOutcome::sent || c.name == "a second overflow ends the turn" ? 2u : 1u)
        << c.name;
  }
}

TEST_F(TurnRunTest, EndingsByWhatTheTurnLeft) {
  struct Case {
    std::string_view name;
    std::vector<std::vector<agent::AssistantEvent>> replies;
    jobs::JobOutcome outcome;
    std::vector<std::string> pushes;
    std::vector<std::string> log_lines;
  };
  const Case cases[] = {
      {"a silent turn", {testing::text_reply("PASS")}, jobs::JobOutcome::pass, {}, {}},
      {"a reply then a provider failure",
       {testing::tool_call_reply({{"call1", "ls", "{}"}}, "Looking now"), testing::error_reply("400 Bad Request: nope")},
       jobs::JobOutcome::sent,
       {"Reply failed: 400 Bad Request: nope"},
       {"/memory in your chat with the user · said \"Looking now\" · used ls"}},
      {"a failure alone",
       {testing::error_reply("400 Bad Request: nope")},
       jobs::JobOutcome::error,
       {"Reply failed: 400 Bad Request: nope"},
       {"/memory in your chat with the user · the turn failed"}},
  };
  for (const Case& c : cases) {
    TurnRunScene t;
    t.give_replies(c.replies);
    EXPECT_EQ(t.run(t.job()), c.outcome) << c.name;
    EXPECT_EQ(t.aftermath->pushes, c.pushes) << c.name;
    EXPECT_EQ(t.aftermath->log_lines, c.log_lines) << c.name;
  }
}

TEST_F(TurnRunTest, ARoutineRunLogsItsPlaceAndADailyLogFailureIsLogged) {
  roster::Routine routine;
  routine.id = "rt-1";
  routine.bot_id = "b1";
  routine.name = "Daily";
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.push_back(routine); });
  give_replies({testing::text_reply("All quiet")});
  roster::Job j = job();
  j.routine_id = "rt-1";
  EXPECT_EQ(run(j), jobs::JobOutcome::sent);
  EXPECT_EQ(aftermath->log_lines, std::vector<std::string>{"/memory routine \"Daily\" · said \"All quiet\""});
  EXPECT_EQ(texts(), (std::vector<std::string>{"system complete: Routine · Daily [rt-1]", "bot complete: All quiet"}));
  aftermath->log_error = "disk full";
  give_replies({testing::text_reply("Again")});
  testing::LogCapture logs;
  run(job());
  EXPECT_EQ(logs.lines(), std::vector<std::string>{" WARN writing the turn to the daily log error=disk full"});
}

TEST_F(TurnRunTest, ACancelledTurnStopsItsBotsCommandRuns) {
  give_replies({testing::text_reply("Hi")});
  CancellationToken cancel;
  cancel.cancel();
  run(job(), cancel);
  const auto calls = services->take_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "stop bot c1 b1");
  EXPECT_FALSE(jobs::chat_turn_handle(f.app(), "c1"));
}

}  // namespace
}  // namespace zelto::turn
