/*
 * Drives whole chat turns through run_turn, or through set_up_turn and run_prepared_turn with a
 * hand-made input, against a scripted model provider and a fake of what follows a turn.
 * TurnRunScene owns the app, the event loop and the fakes. A test scripts the replies with
 * give_replies, runs a job, then reads the outcome from the stored chat, the provider's recorded
 * calls, the captured logs and the recorded pushes and daily log lines. Replies must be scripted
 * before the run, because the credentials hand out the provider that give_replies made last. Store
 * failures are switched on through fail_writes and last until it is called with nullopt, and time
 * that matters to a test is moved by hand on the app's clock.
 */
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
#include "agent/src/tools/bash_session.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/jobs/unfinished_replies.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/records/chat/notice_body.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_attachment_files.hpp"
#include "runner/tests/support/job_events.hpp"
#include "runner/tests/support/live_command.hpp"
#include "runner/tests/support/one_provider_credentials.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::turn {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// The overflow cases script this as the provider's error and expect the same text, unchanged,
// behind "Reply failed: " in the push when the turn cannot recover.
constexpr std::string_view overflow_text = "400 Bad Request: prompt is too long: 210001 tokens > 199999 maximum";

// Records pushes and daily log entries in memory, so a test can compare them as whole lists. An
// empty list therefore proves that nothing was sent or logged.
class FakeAftermath final : public TurnAftermath {
 public:
  std::vector<std::string> pushes;
  std::vector<std::string> log_lines;
  std::optional<std::string> log_error;
  // Called as the turn's end begins, after its last reply is stored.
  std::function<void()> on_end;
  // Answering true for any chat means that pushes shows what the turn chose to send, unfiltered by
  // a chat's settings. The call also serves as the hook for on_end, which runs before the answer
  // is given.
  bool push_notice_wanted(app::App&, const chat::Chat&) override {
    if (on_end) on_end();
    return true;
  }
  Task<void> send_push_notice(std::shared_ptr<app::App>, const chat::Chat&, const roster::Bot&,
                              std::string_view text) override {
    pushes.emplace_back(text);
    co_return;
  }
  // With log_error set the entry is refused and not recorded. Otherwise folder, place and entry
  // are joined into one line, such as "/memory in your chat with the user · said "Hi"", so that
  // one string comparison checks the three together.
  Result<memory::AppendedLine> append_daily_log(app::App&, const std::filesystem::path& folder, std::string_view entry,
                                                std::string_view place) override {
    if (log_error) return fail(*log_error);
    log_lines.push_back(folder.string() + " " + std::string(place) + " · " + std::string(entry));
    return memory::AppendedLine{data_folder::FileDescriptor(), {}};
  }
};

// Kept apart from the gtest fixture so that table tests can build a fresh scene for each case.
// Chats, compactions and recorded pushes then cannot carry over from one case to the next.
struct TurnRunScene {
  // The app starts unopened because open_with_one_provider does the opening and returns the
  // credentials that the tests later steer. The pointer refers to an object owned elsewhere and
  // must not be deleted here.
  TurnRunScene() : f(AppFixture::Unopened{}) {
    credentials = &testing::open_with_one_provider(f);
    f.give_machine_record();
    f.add_device(AppFixture::sample_device(f.device_id(), "zulu"));
    f.add_device(AppFixture::sample_device("dev-linux", "linux"));
    // Bot b1 gets the provider id that give_replies scripts and this device as its runner. It is
    // added before b2, and the tests that edit bots[0] rely on that order.
    roster::Bot bot = AppFixture::sample_bot("b1", "Ada");
    bot.provider = "anthropic";
    bot.runner_id = f.device_id();
    f.add_bot(bot);
    f.add_bot(AppFixture::sample_bot("b2", "Bo"));
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    f.add_chat(AppFixture::sample_chat("g1", {"b1", "b2"}));
    messages = {agent::user_text_message("Hello", f.clock())};
    // The routine check captures this, so a scene must stay where it was built: a copy or move
    // would leave the check writing into the old object. It notes the routine's id and returns a
    // default answer.
    dependencies = TurnDependencies{attachment_files, std::make_shared<runner_tools::MemoryFileOperations>(),
                                    aftermath,
                                    [this](app::App&, const roster::Routine& routine,
                                           CancellationToken) -> Task<routines::CheckAnswer> {
                                      routine_checks.push_back(routine.id);
                                      co_return routines::CheckAnswer{};
                                    }};
  }

  // Held: each reply waits before its first event for provider->release().
  void give_replies(std::vector<std::vector<agent::AssistantEvent>> replies, bool held = false) {
    // Each call makes a new provider, so call_count and calls start again from zero and cover the
    // replies given last. The credentials' records of builds and levels are separate and keep
    // growing until a test clears them.
    testing::ScriptedProvider::Settings settings;
    settings.provider_id = "anthropic";
    settings.model_id = "claude-test";
    settings.held = held;
    provider = std::make_shared<testing::ScriptedProvider>(std::move(replies), settings);
    // The lambda holds its own shared pointer, so the credentials keep giving out this provider
    // until the next give_replies replaces the lambda.
    credentials->provider = [p = provider] { return p; };
  }
  // The id is "j1" each time. A test that runs a second turn which must be told apart from the
  // first changes it, as the one with "j2" does.
  roster::Job job(std::string chat_id = "c1") {
    roster::Job job;
    job.id = "j1";
    job.chat_id = std::move(chat_id);
    job.bot_id = "b1";
    job.kind = "message";
    return job;
  }
  // Takes the full path, in which run_turn makes the input itself from the stored chat and the
  // bot's files. Use run_from_messages where the test should choose the messages.
  jobs::JobOutcome run(roster::Job job, CancellationToken cancel = CancellationToken()) {
    return loop.run(run_turn(f.shared_app(), std::move(job), cancel, dependencies));
  }
  // The job's setup; none when the turn cannot run.
  std::optional<TurnSetup> set_up(roster::Job job) {
    return loop.run(set_up_turn(f.shared_app(), std::move(job), CancellationToken()));
  }
  // The turn set up for the job and run from an input of `messages` alone:
  // no tools, no hooks, the memory folder "/memory".
  jobs::JobOutcome run_from_messages(roster::Job job) { return loop.run(turn_from_messages(std::move(job))); }
  // The coroutine lambda captures nothing and takes the scene and the job as parameters, which
  // live in the coroutine's frame. Captures would live in the temporary closure, which is gone
  // once this function returns, while the task may still be waiting to run.
  Task<jobs::JobOutcome> turn_from_messages(roster::Job job) {
    return [](TurnRunScene& t, roster::Job job) -> Task<jobs::JobOutcome> {
      std::optional<TurnSetup> setup = co_await set_up_turn(t.f.shared_app(), std::move(job), CancellationToken());
      // A refused setup becomes the error outcome here, so tests of prepared turns need not tell
      // the two stages apart.
      if (!setup) co_return jobs::JobOutcome::error;
      TurnInput input;
      input.system_prompt = "You are a bot.";
      input.messages = t.messages;
      input.memory_folder = "/memory";
      co_return co_await run_prepared_turn(std::move(*setup), std::move(input), t.dependencies);
    }(*this, std::move(job));
  }
  // Bot b1's working folder.
  void work_in(const std::filesystem::path& folder) {
    // Relies on b1 being the first bot in the roster. The folder is only named here, not created,
    // which lets tests see whether the turn makes it.
    f.app().roster.state.with_lock([&](roster::RosterState& s) { s.bots[0].workdir = folder.string(); });
  }
  // The job entered in the running turns, as the job machinery enters it.
  void track(const roster::Job& job) {
    // Entering the job may itself emit job events. Taking them right away leaves the next
    // take_job_events with what the turn alone produced.
    jobs::track_job(f.app(), jobs::TrackedJob{job.id, job.chat_id, job.bot_id, std::nullopt, std::nullopt, {}});
    testing::take_job_events(f);
  }
  // Renders up to 100 messages of a chat as "author state: body", for example "bot complete: Hi
  // there" or "system complete: Routine · Daily [rt-1]". A body of another kind leaves nothing
  // after the colon, so it still counts as a line.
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

  // Members are destroyed in reverse order, so the app fixture outlives the loop and whatever
  // tasks the loop still holds. The shared fakes have their initial values before the constructor
  // body copies them into dependencies.
  AppFixture f;
  testing::TestLoop loop;
  testing::OneProviderCredentials* credentials = nullptr;
  std::shared_ptr<testing::ScriptedProvider> provider;
  std::shared_ptr<testing::FakeAttachmentFiles> attachment_files = std::make_shared<testing::FakeAttachmentFiles>();
  std::shared_ptr<FakeAftermath> aftermath = std::make_shared<FakeAftermath>();
  std::vector<std::string> routine_checks;  // the routines whose checks ran
  std::vector<agent::AgentMessage> messages;  // of run_from_messages
  TurnDependencies dependencies;
};

// Gives TEST_F bodies the scene's members unqualified. Tests that loop over cases with their own
// scene use its local name and leave the inherited one idle.
struct TurnRunTest : ::testing::Test, TurnRunScene {};

// Each case breaks one id of an otherwise valid job. The chat, the log and the credentials' builds
// must stay untouched, so the lookups have to come before any notice is stored and before a
// provider is built.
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
  // One check after the loop covers the three cases, because they share the provider made at the
  // top.
  EXPECT_EQ(provider->call_count(), 0u);
}

// No replies are given, so the credentials have no provider to offer. The routine's own notice is
// still stored ahead of the failure notice, which fixes the order: announce the routine, then try
// the provider, then stop.
TEST_F(TurnRunTest, AProviderThatCannotBeBuiltLeavesANoticeAndNothingElse) {
  roster::Routine routine;
  routine.id = "rt-1";
  routine.bot_id = "b1";
  routine.name = "Daily";
  routine.prompt = "Report.";
  // A check the turn's input would run.
  routine.check = "return 1";
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.push_back(routine); });
  const std::filesystem::path folder = f.home() / "work" / "b1";
  work_in(folder);
  roster::Job j = job();
  j.routine_id = "rt-1";
  EXPECT_EQ(run(j), jobs::JobOutcome::error);
  EXPECT_EQ(texts(), (std::vector<std::string>{"system complete: Routine · Daily [rt-1]",
                                               "system complete: Ada cannot run yet: Anthropic is not connected. "
                                               "Connect Anthropic in Settings."}));
  // The run counts as one even though it failed, so the routine has its last run time set.
  EXPECT_TRUE(roster::find_routine(f.app(), "rt-1")->last_run_at);
  // The working folder must not appear, since a turn without a provider has to stop before it
  // prepares anything on disk.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(routine_checks.empty()) << "no input was made";
  EXPECT_TRUE(aftermath->pushes.empty());
  EXPECT_TRUE(aftermath->log_lines.empty());
}

// The time of the last check is kept in the app, so the limit holds across turns. The spaces
// around the model name check trimming: the provider is asked for as "anthropic/claude-next".
TEST_F(TurnRunTest, AModelMissingFromTheCatalogAsksForANewerOneAtMostEvery300Seconds) {
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots[0].model = " claude-next "; });
  f.catalog().set_updates_enabled(true);
  for (int turn = 0; turn < 2; ++turn) {
    give_replies({testing::text_reply("Hi")});
    run(job());
  }
  // Two turns ran with the clock standing still, so the second falls within the 300 seconds and
  // must not ask again, though both built the provider.
  EXPECT_EQ(f.catalog().refreshes, 1);
  EXPECT_EQ(credentials->builds, (std::vector<std::string>{"anthropic/claude-next", "anthropic/claude-next"}));
  EXPECT_TRUE(f.app().plugin_host.last_catalog_check.copy());
  // 301 seconds is just past the limit, so the third turn asks again. This time the refresh fails,
  // which must leave a warning and still let the turn end as sent.
  f.clock().advance(301s);
  f.catalog().refresh_error = "offline";
  testing::LogCapture logs;
  give_replies({testing::text_reply("Hi")});
  EXPECT_EQ(run(job()), jobs::JobOutcome::sent);
  EXPECT_EQ(f.catalog().refreshes, 2);
  ASSERT_FALSE(logs.lines().empty());
  // Only the first line is compared, which also pins that the check is logged ahead of whatever
  // else the turn logs.
  EXPECT_EQ(logs.lines()[0], " WARN checking for a newer model catalog error=offline "
                             "provider=anthropic model=claude-next");
  // A listed model, or updates off, asks for nothing.
  f.clock().advance(301s);
  // The clock has moved past the limit again, so waiting cannot be the reason for the count
  // staying at 2. The first turn is quiet because its model is listed, the second because updates
  // are off.
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots[0].model = "claude-test"; });
  give_replies({testing::text_reply("Hi")});
  run(job());
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots[0].model = "claude-next"; });
  f.catalog().set_updates_enabled(false);
  give_replies({testing::text_reply("Hi")});
  run(job());
  EXPECT_EQ(f.catalog().refreshes, 2);
}

// Uses run rather than run_from_messages, since the session id, the created folder and the memory
// path all come from the full path. The first reply fails with a retryable error, so one turn
// makes two provider calls.
TEST_F(TurnRunTest, ATurnRunsWithTheChatAsSessionAndRetriesAndLeavesItsFolder) {
  const std::filesystem::path folder = f.home() / "work" / "deep" / "b1";
  work_in(folder);
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots[0].thinking = "huge"; });
  // A command the bot left running in the chat earlier.
  const testing::LiveCommand left = testing::start_live_command(f, loop.executor(), "c1", "b1", "left", "s-left");
  track(job());
  give_replies({testing::error_reply(testing::kRetryableErrorText), testing::text_reply("Hi there")});
  EXPECT_EQ(run(job()), jobs::JobOutcome::sent);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  const auto calls = provider->calls();
  // Asserted rather than expected, because calls[0] is read next and would be out of range if no
  // call was made.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request.options.session_id, "c1");
  // The retry is the live turn's activity; the turn's end finishes the job
  // and hands the bot's session over to the user.
  EXPECT_EQ(testing::take_job_events(f),
            (std::vector<std::string>{R"({"event":"job.retry","data":{"chat_id":"c1","bot_id":"b1","attempt":1,)"
                                      R"("max_attempts":3,"delay_ms":1000,"error":")" +
                                          std::string(testing::kRetryableErrorText) + R"("}})",
                                      R"({"event":"job.finished","data":{"chat_id":"c1","bot_id":"b1","job_id":"j1"}})"}));
  // The command was started before the turn and belongs to the same chat and bot, so the turn's
  // end changes its stored run as well.
  EXPECT_TRUE(testing::stored_run(f, left)->handed_over);
  // The first line is the card of the command left running, still streaming since the command has
  // not ended. The failed first attempt leaves no message of its own, as the retry replaced it.
  EXPECT_EQ(texts(), (std::vector<std::string>{"bot streaming: card Running", "bot complete: Hi there"}));
  EXPECT_EQ(aftermath->pushes, std::vector<std::string>{"Hi there"});
  // The daily log goes to the bot's folder under workspaces, not to the working folder set above,
  // so the two paths must not be mixed up.
  EXPECT_EQ(aftermath->log_lines,
            std::vector<std::string>{(f.home() / "workspaces" / "b1").string() +
                                     " in your chat with the user · said \"Hi there\""});
  // "huge" names no level: the provider is built with none.
  EXPECT_EQ(credentials->levels, std::vector<std::optional<models::ThinkingLevel>>{std::nullopt});
}

// " High " shows that spaces and case are ignored. "huge" and an unset value must both reach the
// provider as no level, which is different from the explicit level off.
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
    // The credentials append a level for each build, so without clearing, the second case would
    // compare against two entries.
    credentials->levels.clear();
    give_replies({testing::text_reply("Hi")});
    EXPECT_EQ(run(job()), jobs::JobOutcome::sent) << c.thinking.value_or("none");
    EXPECT_EQ(credentials->levels, std::vector<std::optional<models::ThinkingLevel>>{c.level})
        << c.thinking.value_or("none");
  }
}

// The ids cover a climb out of the folder, a path separator, an empty name and 65 otherwise plain
// letters, so length matters as well as characters. The bot exists in the roster in each case,
// which rules out a failed lookup as the cause.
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
    // The warning must be the only line, and no provider may be built, so the id is checked before
    // any work that could use it as a path.
    EXPECT_EQ(logs.lines(), std::vector<std::string>{" WARN bot id is not a safe folder name bot=" + id}) << id;
    EXPECT_TRUE(credentials->builds.empty()) << id;
    {
      testing::LogCapture again;
      EXPECT_FALSE(set_up(j)) << id << ": no setup, so no input";
    }
    EXPECT_EQ(provider->call_count(), 0u) << id;
    // Removes the bot pushed for this case, so the next id is again the last and only extra one.
    f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots.pop_back(); });
  }
  EXPECT_TRUE(texts().empty());
}

// A regular file stands where the parent folder should be, so creating "file/b1" fails whatever
// rights the test runs with.
TEST_F(TurnRunTest, AWorkingFolderThatCannotBeMadeIsLoggedAndTheTurnGoesOn) {
  std::ofstream(f.home() / "file") << "x";
  work_in(f.home() / "file" / "b1");
  give_replies({testing::text_reply("Hi")});
  testing::LogCapture logs;
  EXPECT_EQ(run(job()), jobs::JobOutcome::sent);
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_NE(logs.lines()[0].find(" WARN creating the bot's working directory error="), std::string::npos);
  EXPECT_NE(logs.lines()[0].find("dir=" + (f.home() / "file" / "b1").string()), std::string::npos);
}

// Steering can only be seen while a turn is running, so the provider is held and the registry is
// read in between. A handle must exist for c1 and none for g1, and after the turn neither chat may
// have one.
TEST_F(TurnRunTest, ADirectChatRegistersItsSteeringForTheTurnAGroupNone) {
  for (std::string_view chat_id : {"c1", "g1"}) {
    std::optional<bool> steering_during_run;
    give_replies({testing::text_reply("Hi")});
    provider->hold();
    auto handle = loop.start(run_turn(f.shared_app(), job(std::string(chat_id)), CancellationToken(), dependencies));
    // The input's file work on the blocking pool posts back in real time.
    for (int waits = 0; waits < 1000 && provider->call_count() == 0; ++waits) {
      // Running to idle can leave the context stopped, and a stopped context returns at once from
      // run_one_for. The restart makes the 10 ms wait real, and 1000 rounds bound the whole wait
      // to about 10 seconds.
      loop.run_until_idle();
      loop.context().restart();
      loop.context().run_one_for(std::chrono::milliseconds(10));
    }
    // If the model was never reached, the check below would read the registry too early and could
    // pass for the group by accident.
    ASSERT_EQ(provider->call_count(), 1u) << chat_id;
    steering_during_run = jobs::chat_turn_handle(f.app(), chat_id).has_value();
    provider->release();
    loop.run(handle.join());
    EXPECT_EQ(*steering_during_run, chat_id == "c1") << chat_id;
    EXPECT_FALSE(jobs::chat_turn_handle(f.app(), chat_id)) << chat_id;
  }
  // The input is made for a setup with the steering queue in the direct
  // chat only.
  EXPECT_TRUE(set_up(job("c1"))->steering);
  EXPECT_FALSE(set_up(job("g1"))->steering);
}

// An empty input and one that ends with an assistant message give the loop nothing to answer. Both
// must fail before the provider is called and leave a failed turn in the daily log, but send no
// push.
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
    messages = c.messages;
    testing::LogCapture logs;
    EXPECT_EQ(run_from_messages(job()), jobs::JobOutcome::error) << c.error;
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"ERROR agent loop error=" + c.error});
    EXPECT_EQ(provider->call_count(), 0u);
    // back() is used because the fake is shared by both cases and its list grows by one line with
    // each.
    EXPECT_EQ(aftermath->log_lines.back(), "/memory in your chat with the user · the turn failed");
  }
  EXPECT_TRUE(aftermath->pushes.empty());
}

// Whether a user message of the request holds `text`.
bool carries(const testing::ScriptedProvider::Call& call, std::string_view text) {
  for (const agent::AgentMessage& message : call.request.messages) {
    const auto* user = std::get_if<agent::UserMessage>(&message);
    if (user == nullptr) continue;
    for (const agent::ContentPart& part : user->content) {
      const auto* piece = std::get_if<agent::TextPart>(&part);
      if (piece != nullptr && piece->text.view().find(text) != std::string_view::npos) return true;
    }
  }
  return false;
}

// The order of requests is fixed: calls[0] overflows, calls[1] asks for the summary, calls[2] is
// the retry. A turn gets one such retry, so a second overflow ends it with the provider's text.
// When compaction is off, finds nothing or fails, the first overflow is reported instead.
TEST_F(TurnRunTest, AnOverflowIsCompactedAndRunOnceMore) {
  struct Case {
    std::string_view name;
    std::optional<std::string> compaction_flag;
    bool transcript;  // the chat holds an older part to summarise
    // The turn's replies, the summary request's after the first.
    std::vector<std::vector<agent::AssistantEvent>> replies;
    jobs::JobOutcome outcome;
    std::size_t requests;  // to the model, the summary request included
    bool compacted;        // recorded in the chat, and the retry runs over the rebuilt context
    std::vector<std::string> logs;  // "{tokens}": the recorded compaction's tokens_before
    std::vector<std::string> pushes;
  };
  const std::string failed_push = "Reply failed: " + std::string(overflow_text);
  const std::string retried = " INFO the context overflowed; compacted and retried bot=Ada chat=c1 tokens_before=";
  const Case cases[] = {
      {"compacted and retried",
       std::nullopt,
       true,
       {testing::error_reply(overflow_text), testing::text_reply("S1"), testing::text_reply("Done")},
       jobs::JobOutcome::sent,
       3,
       true,
       {retried + "{tokens}"},
       {"Done"}},
      {"a second overflow ends the turn",
       std::nullopt,
       true,
       {testing::error_reply(overflow_text), testing::text_reply("S1"), testing::error_reply(overflow_text)},
       jobs::JobOutcome::error,
       3,
       true,
       {retried + "{tokens}"},
       {failed_push}},
      {"compaction off", "0", true, {testing::error_reply(overflow_text)}, jobs::JobOutcome::error, 1, false, {},
       {failed_push}},
      {"nothing compacted", std::nullopt, false, {testing::error_reply(overflow_text)}, jobs::JobOutcome::error, 1,
       false, {}, {failed_push}},
      {"compaction failed",
       std::nullopt,
       true,
       {testing::error_reply(overflow_text), testing::error_reply("compaction unavailable")},
       jobs::JobOutcome::error,
       2,
       false,
       {" WARN compacting after an overflow error=Summarization failed: compaction unavailable"},
       {failed_push}},
  };
  for (const Case& c : cases) {
    TurnRunScene t;
    t.f.set_variable("ZELTO_COMPACTION", c.compaction_flag);
    t.f.set_variable("ZELTO_MEMORY_FLUSH", "0");
    // Without these messages the stored chat has no older part to summarise, and the turn must
    // give up after its one request.
    if (c.transcript) testing::put_long_user_messages(t.f.app().store, "c1");
    t.give_replies(c.replies);
    testing::LogCapture logs;
    EXPECT_EQ(t.run_from_messages(t.job()), c.outcome) << c.name;
    const chat::Chat chat = *roster::find_chat(t.f.app(), "c1");
    // The assertion also guards compactions[0] below, because the "{tokens}" placeholder appears
    // only in cases that expect a compaction.
    ASSERT_EQ(chat.compactions.size(), c.compacted ? 1u : 0u) << c.name;
    std::vector<std::string> expected_logs = c.logs;
    for (std::string& line : expected_logs) {
      const std::size_t at = line.find("{tokens}");
      if (at != std::string::npos) line.replace(at, 8, std::to_string(chat.compactions[0].tokens_before));
    }
    EXPECT_EQ(logs.lines(), expected_logs) << c.name;
    EXPECT_EQ(t.aftermath->pushes, c.pushes) << c.name;
    const auto calls = t.provider->calls();
    ASSERT_EQ(calls.size(), c.requests) << c.name;
    // "Hello" is in the hand-made input and not in the stored chat. Its presence in the first
    // request and absence from the third tells the given input from the rebuilt one.
    EXPECT_TRUE(carries(calls[0], "Hello")) << c.name;
    if (c.compacted) {
      // The retry's input is rebuilt from the compacted transcript.
      EXPECT_FALSE(carries(calls[2], "Hello")) << c.name;
      // The long run of f must survive word for word, while the long run of a must be gone, having
      // been replaced by the summary.
      EXPECT_TRUE(carries(calls[2], std::string(40000, 'f'))) << c.name;
      EXPECT_FALSE(carries(calls[2], std::string(40000, 'a'))) << c.name;
    }
  }
}

// The outcome follows what the chat received, not how the turn ended: "Looking now" followed by a
// provider failure still counts as sent, though the push reports the failure. A lone PASS is
// silent and leaves neither push nor log line.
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
    EXPECT_EQ(t.run_from_messages(t.job()), c.outcome) << c.name;
    EXPECT_EQ(t.aftermath->pushes, c.pushes) << c.name;
    EXPECT_EQ(t.aftermath->log_lines, c.log_lines) << c.name;
  }
}

// The turn's end takes its job out of the running turns in its one trip
// to the blocking pool, so job.finished goes out after the reply's stored
// message and before the turn returns; a reply the store refused keeps the
// job entered for the job machinery to end once the retry is under way.
TEST_F(TurnRunTest, TheTurnsEndFinishesItsJobOnceTheReplyIsStored) {
  struct Case {
    std::string_view name;
    bool disk_full;
    bool finished;
  };
  const Case cases[] = {{"a stored reply", false, true}, {"a reply the disk refused", true, false}};
  for (const Case& c : cases) {
    TurnRunScene t;
    t.give_replies({testing::text_reply("Here is what I found.")});
    const roster::Job job = t.job();
    t.track(job);
    if (c.disk_full) t.f.app().store.fail_writes(std::string("database or disk is full"));
    (void)t.run_from_messages(job);
    // Read before writes are allowed again, so a later retry of the refused reply cannot change
    // the answer.
    const bool running = t.f.app().jobs.running_turns.with_lock([&](const auto& turns) { return turns.contains(job.id); });
    EXPECT_EQ(running, !c.finished) << c.name;
    std::vector<std::string> order;
    for (const std::string& event : t.f.take_events()) {
      if (event.find("\"job.finished\"") != std::string::npos) order.push_back("finished");
      // Matching the reply's text as well keeps other added messages out of the order.
      if (event.find("\"message.added\"") != std::string::npos && event.find("Here is what I found.") != std::string::npos)
        order.push_back("reply");
    }
    const std::vector<std::string> expected =
        c.finished ? std::vector<std::string>{"reply", "finished"} : std::vector<std::string>{"reply"};
    EXPECT_EQ(order, expected) << c.name;
    t.f.app().store.fail_writes(std::nullopt);
  }
}

// A reply the store refuses (a full disk), one with no sentence end so that
// nothing of it was stored while it streamed, is not lost in silence: the
// clients see it failed with the disk's text before the turn ends, the turn
// fails with that text, the relay status names the disk, and once the disk
// has room the reply is stored failed.
TEST_F(TurnRunTest, AReplyTheDiskRefusesIsShownFailedAndStoredOnceThereIsRoom) {
  give_replies({testing::text_reply("Here is what I found")});
  (void)f.take_events();
  // Set before the turn starts, so even its first write is refused. Clients can then learn of the
  // reply from events alone, which is why the earlier events were dropped just above.
  f.app().store.fail_writes(std::string("database or disk is full"));
  EXPECT_EQ(run_from_messages(job()), jobs::JobOutcome::error);
  const std::string disk = f.app().store.path().string() + ": database or disk is full";
  std::vector<std::string> shown;
  for (const std::string& event : f.take_events()) {
    if (event.find("\"message.added\"") != std::string::npos) shown.push_back(event);
  }
  // Exactly one event is wanted: none would mean a lost reply, and two would show it twice. The
  // assertion also protects shown[0].
  ASSERT_EQ(shown.size(), 1u) << "the reply reached no client";
  EXPECT_NE(shown[0].find("Here is what I found"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("\"failed\""), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("database or disk is full"), std::string::npos) << shown[0];
  EXPECT_EQ(aftermath->pushes, std::vector<std::string>{"Reply failed: " + disk});
  const std::optional<roster::RelayError> status = relay_link::relay_error_for_clients(f.app());
  ASSERT_TRUE(status.has_value()) << "the relay status hides the full disk";
  EXPECT_EQ(status->message, disk);
  // The chat is still empty in the store, so what the clients saw came from memory.
  EXPECT_TRUE(texts().empty());
  f.app().store.fail_writes(std::nullopt);
  // The retry waits on the app's clock, so freeing the disk is not enough: time must pass and the
  // loop must run before the reply is written. Success must also clear the relay's error.
  f.clock().advance(3s);
  loop.run_until_idle();
  EXPECT_EQ(texts(), std::vector<std::string>{"bot failed: Here is what I found"});
  EXPECT_FALSE(relay_link::relay_error_for_clients(f.app()).has_value());
}

// The disk fills once the turn is under way and serve ends before it has
// room again: the reply lived only in memory, yet the next start shows the
// chat that the reply failed, and a turn that ended leaves nothing behind.
TEST_F(TurnRunTest, AReplyTheDiskRefusedUntilServeEndedShowsFailedAtTheNextStart) {
  // This turn ends normally and acts as the control: its reply must come back plain at the next
  // start, without a failed mark.
  give_replies({testing::text_reply("Done.")});
  EXPECT_EQ(run_from_messages(job()), jobs::JobOutcome::sent);
  give_replies({testing::text_reply("Here is what I found")}, true);
  roster::Job refused = job();
  refused.id = "j2";
  auto turn = loop.start(turn_from_messages(refused));
  loop.run_until_idle();
  // The second turn is already waiting on the held provider, so whatever it stores at its start
  // went through. The refusal then hits the reply itself.
  f.app().store.fail_writes(std::string("database or disk is full"));
  provider->release();
  EXPECT_EQ(loop.run(turn.join()), jobs::JobOutcome::error);

  // A later process on the same folder, with room on the disk.
  f.clock().advance(1s);
  Result<std::shared_ptr<app::App>> next = f.open_beside(app::AppRole::serve);
  ASSERT_TRUE(next.ok()) << next.error().message();
  app::App& later = **next;
  // The second app is given the bots and chats from the first one's memory. The messages are not
  // copied, so what is read from its store below really came from the disk.
  later.roster.state.with_lock([&](roster::RosterState& s) {
    s.bots = f.app().roster.state.with_lock([](roster::RosterState& old) { return old.bots; });
    s.chats = f.app().roster.state.with_lock([](roster::RosterState& old) { return old.chats; });
  });
  // This is the start-up step under test: it turns what the earlier process left unfinished into
  // failed messages.
  jobs::fail_replies_left_streaming(later);
  const auto stored = store::read_chat_messages(later.store, "c1");
  ASSERT_TRUE(stored.ok());
  std::vector<std::string> shown;
  for (const chat::Message& message : *stored) {
    std::string line = std::get<chat::TextBody>(message.body).text;
    if (const auto* failed = std::get_if<chat::FailedState>(&message.state)) line += " [failed: " + failed->error + "]";
    shown.push_back(line);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Done.", "Zelto stopped before this reply was finished [failed: Zelto "
                                                       "stopped before this reply was finished]"}));
}

// A serve that ends right after a turn's last reply is stored (here the
// store takes no write after it, as a killed process makes none) shows no
// unfinished reply at the next start: the reply and the end of the turn's
// note commit together.
TEST_F(TurnRunTest, AProcessEndingJustAfterTheLastReplyIsStoredLeavesNoFailedMark) {
  struct Case {
    std::string_view name;
    std::vector<std::vector<agent::AssistantEvent>> replies;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"a reply", {testing::text_reply("Done.")}, {"Done."}},
      {"a tool call, then a reply",
       {testing::tool_call_reply({{"call1", "ls", "{}"}}, "Looking now"), testing::text_reply("Done.")},
       {"Looking now", "Done."}},
  };
  for (const Case& c : cases) {
    TurnRunScene t;
    t.give_replies(c.replies);
    t.aftermath->on_end = [&] { t.f.app().store.fail_writes(std::string("database or disk is full")); };
    EXPECT_EQ(t.run_from_messages(t.job()), jobs::JobOutcome::sent) << c.name;
    // Writes must work again before the second app opens, so that it could store a failed mark if
    // it wrongly found a turn unfinished.
    t.f.app().store.fail_writes(std::nullopt);

    t.f.clock().advance(1s);
    Result<std::shared_ptr<app::App>> next = t.f.open_beside(app::AppRole::serve);
    ASSERT_TRUE(next.ok()) << next.error().message();
    app::App& later = **next;
    later.roster.state.with_lock([&](roster::RosterState& s) {
      s.bots = t.f.app().roster.state.with_lock([](roster::RosterState& old) { return old.bots; });
      s.chats = t.f.app().roster.state.with_lock([](roster::RosterState& old) { return old.chats; });
    });
    jobs::fail_replies_left_streaming(later);
    const auto stored = store::read_chat_messages(later.store, "c1");
    ASSERT_TRUE(stored.ok());
    std::vector<std::string> shown;
    for (const chat::Message& message : *stored) {
      const auto* text = std::get_if<chat::TextBody>(&message.body);
      // The tool case also stores a card for ls, which is no text body. Cards are skipped so that
      // the comparison covers the replies alone.
      if (text == nullptr) continue;
      std::string line = text->text;
      if (const auto* failed = std::get_if<chat::FailedState>(&message.state)) line += " [failed: " + failed->error + "]";
      shown.push_back(line);
    }
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

// The place in the log line comes from the routine's name here and from the chat elsewhere. The
// input is hand-made, so the routine's notice must be stored by the setup or the prepared run, not
// by the making of the input.
TEST_F(TurnRunTest, ARoutineRunLogsItsPlaceAndADailyLogFailureIsLogged) {
  roster::Routine routine;
  routine.id = "rt-1";
  routine.bot_id = "b1";
  routine.name = "Daily";
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.push_back(routine); });
  give_replies({testing::text_reply("All quiet")});
  roster::Job j = job();
  j.routine_id = "rt-1";
  EXPECT_EQ(run_from_messages(j), jobs::JobOutcome::sent);
  EXPECT_EQ(aftermath->log_lines, std::vector<std::string>{"/memory routine \"Daily\" · said \"All quiet\""});
  EXPECT_EQ(texts(), (std::vector<std::string>{"system complete: Routine · Daily [rt-1]", "bot complete: All quiet"}));
  // The second turn runs without the routine. Its failed log write must show as a single warning
  // and nothing more.
  aftermath->log_error = "disk full";
  give_replies({testing::text_reply("Again")});
  testing::LogCapture logs;
  run_from_messages(job());
  EXPECT_EQ(logs.lines(), std::vector<std::string>{" WARN writing the turn to the daily log error=disk full"});
}

// The token is cancelled before the turn starts, so the stop must happen even for a turn that did
// no work. Both commands run in the same chat, which shows that they are picked by bot and not by
// chat alone.
TEST_F(TurnRunTest, ACancelledTurnStopsItsBotsCommandRuns) {
  const testing::LiveCommand mine = testing::start_live_command(f, loop.executor(), "c1", "b1", "mine", "s-mine");
  const testing::LiveCommand others = testing::start_live_command(f, loop.executor(), "c1", "b2", "others", "s-b2");
  give_replies({testing::text_reply("Hi")});
  CancellationToken cancel;
  cancel.cancel();
  run(job(), cancel);
  EXPECT_EQ(tools::bash_session_outcome(*mine.session), tools::CommandOutcome(agent::CommandStopped{"Stopped"}));
  // No outcome means the command of b2 is still running.
  EXPECT_FALSE(tools::bash_session_outcome(*others.session));
  EXPECT_FALSE(jobs::chat_turn_handle(f.app(), "c1"));
}

}  // namespace
}  // namespace zelto::turn
