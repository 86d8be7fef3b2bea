/*
 * Checks run_models_ask, which sends one question to a model and returns its answer as text, and
 * new_script_models, which makes the ScriptModels object such calls share. The fixture opens an
 * app whose credentials service hands out one scripted provider, so a test can count the calls
 * that reached it, read the last request or hold replies back. Questions are coroutines on a
 * TestLoop, run to the end through ask() or side by side through asked(). The count of answered
 * questions lives in the ScriptModels object, so tests about counts or limits keep one object
 * throughout.
 */
#include "runner/src/state/jobs/script_models.hpp"

#include <gtest/gtest.h>

#include "agent/tests/support/scripted_provider.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::jobs {
namespace {

using testing::AppFixture;

// One provider, "fake", whose model is "fake-model" and whose requests the
// test's ScriptedProvider answers; "none" has no default model.
class OneProviderService final : public credentials::CredentialsService {
 public:
  explicit OneProviderService(std::shared_ptr<testing::ScriptedProvider> provider) : provider_(std::move(provider)) {}
  std::vector<std::string> list_provider_ids(const credentials::Credentials&) const override { return {"fake"}; }
  std::string provider_display_name(const credentials::Credentials&, std::string_view) const override { return "Fake"; }
  std::vector<roster::ProviderStatus> list_provider_statuses(const credentials::Credentials&) const override { return {}; }
  std::vector<credentials::ProviderModel> list_provider_models(const credentials::Credentials&, std::string_view) const override {
    return {};
  }
  std::optional<std::string> default_model_for_provider(const credentials::Credentials&,
                                                        std::string_view provider) const override {
    if (provider == "none") return std::nullopt;
    // Every id but "none" gets a model, even "off", so models("off") yields an object and the
    // failure shows up when a question is asked.
    return "fake-model";
  }
  bool model_accepts_images(const credentials::Credentials&, std::string_view, std::string_view) const override {
    return false;
  }
  Result<std::shared_ptr<agent::Provider>> build_model_provider(app::App&, std::string_view provider, std::string_view,
                                                                std::optional<models::ThinkingLevel> level) override {
    levels.push_back(level);
    if (provider == "off") return fail(Error("Off is not connected"));
    // Each build hands out the same object, so call_count(), calls() and hold() on the test's
    // pointer cover the requests of every question.
    return std::shared_ptr<agent::Provider>(provider_);
  }

  std::vector<std::optional<models::ThinkingLevel>> levels;

 private:
  std::shared_ptr<testing::ScriptedProvider> provider_;
};

std::vector<std::vector<agent::AssistantEvent>> text_replies(int count) {
  std::vector<std::vector<agent::AssistantEvent>> replies;
  for (int i = 0; i < count; ++i) replies.push_back(testing::text_reply("answer " + std::to_string(i)));
  return replies;
}

// The call's answer or error as one text ("answer: …", "error: …"), so that
// a started call can be joined.
Task<std::string> asked(std::shared_ptr<ScriptModels> models, CancellationToken cancel) {
  // A started call outlives the statement that started it, so the coroutine takes its parameters
  // by value and builds its arguments here, in its own frame.
  std::vector<json::Value> arguments{json::Value("q")};
  auto answer = co_await run_models_ask(std::move(models), std::move(arguments), std::move(cancel));
  co_return answer.ok() ? "answer: " + answer->as_string() : "error: " + answer.error().message();
}

struct ScriptModelsTest : ::testing::Test {
  explicit ScriptModelsTest(std::vector<std::vector<agent::AssistantEvent>> replies = text_replies(300))
      : f(AppFixture::Unopened{}), provider(std::make_shared<testing::ScriptedProvider>(std::move(replies))) {
    // The service has to be swapped before open(), which is why f starts out unopened. The lambda
    // holds its own copy of the shared pointer, so the fixture and the service refer to the same
    // provider.
    f.customize_services([p = provider](app::AppServices& services) { services.credentials_service = std::make_unique<OneProviderService>(p); });
    f.open();
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
  }

  Result<json::Value> ask(std::shared_ptr<ScriptModels> models, std::vector<json::Value> arguments) {
    return loop.run(run_models_ask(std::move(models), std::move(arguments), {}));
  }
  std::shared_ptr<ScriptModels> models(std::string provider = "fake") {
    return new_script_models(f.shared_app(), "c1", std::move(provider));
  }

  AppFixture f;
  std::shared_ptr<testing::ScriptedProvider> provider;
  testing::TestLoop loop;
};

json::Value options(std::initializer_list<std::pair<const std::string, json::Value>> members) {
  json::Object object;
  for (const auto& [key, value] : members) object.set(key, value);
  return json::Value(std::move(object));
}

TEST_F(ScriptModelsTest, ArgumentsAreCheckedInOrder) {
  // With the ten "é" of the system text, the row "at the limit" has 31990 + 10 = 32000 characters
  // but 32010 bytes in UTF-8, and it passes; one more "p" is refused. So prompt and system text
  // share one limit, and a check for 32000 bytes would fail here.
  const std::string long_prompt(31990, 'p');
  struct Case {
    std::string name;
    std::vector<json::Value> arguments;
    std::optional<std::string_view> error;
    std::string sent_prompt;
    std::string sent_system;
    std::uint64_t max_tokens = 1024;
  };
  // 4096 passes, and so does 7.0 as a whole number, while 0, -1, 1.5, 4097 and the text "9" are
  // refused. A null member counts as absent, and a second argument that isn't an object is ignored
  // rather than refused, so the defaults apply.
  const std::vector<Case> cases = {
      {"missing", {}, ask_needs_prompt_text},
      {"not a string", {json::Value(3)}, ask_needs_prompt_text},
      {"blank", {json::Value(" \n ")}, ask_needs_prompt_text},
      {"spaces kept", {json::Value("  rate this  ")}, std::nullopt, "  rate this  "},
      {"system null", {json::Value("q"), options({{"system", json::Value()}})}, std::nullopt, "q", ""},
      {"system number", {json::Value("q"), options({{"system", json::Value(1)}})}, ask_system_not_text},
      {"system text", {json::Value("q"), options({{"system", json::Value("be brief")}})}, std::nullopt, "q", "be brief"},
      {"at the limit", {json::Value(long_prompt), options({{"system", json::Value("éééééééééé")}})}, std::nullopt,
       long_prompt, "éééééééééé"},
      {"over the limit", {json::Value(long_prompt + "p"), options({{"system", json::Value("éééééééééé")}})},
       ask_too_long_text},
      {"tokens 0", {json::Value("q"), options({{"maxTokens", json::Value(0)}})}, ask_bad_max_tokens_text},
      {"tokens 4097", {json::Value("q"), options({{"maxTokens", json::Value(4097)}})}, ask_bad_max_tokens_text},
      {"tokens -1", {json::Value("q"), options({{"maxTokens", json::Value(-1)}})}, ask_bad_max_tokens_text},
      {"tokens 1.5", {json::Value("q"), options({{"maxTokens", json::Value(1.5)}})}, ask_bad_max_tokens_text},
      {"tokens text", {json::Value("q"), options({{"maxTokens", json::Value("9")}})}, ask_bad_max_tokens_text},
      {"tokens 4096", {json::Value("q"), options({{"maxTokens", json::Value(4096)}})}, std::nullopt, "q", "", 4096},
      {"tokens 7.0", {json::Value("q"), options({{"maxTokens", json::Value(7.0)}})}, std::nullopt, "q", "", 7},
      {"tokens null", {json::Value("q"), options({{"maxTokens", json::Value()}})}, std::nullopt, "q", "", 1024},
      {"options text", {json::Value("q"), json::Value("system")}, std::nullopt, "q", ""},
      {"options array", {json::Value("q"), json::Value(json::Array{json::Value(1)})}, std::nullopt, "q", ""},
  };
  auto shared = models();
  ASSERT_NE(shared, nullptr);
  for (const Case& c : cases) {
    // Taken before the question, so that a refused one can be shown to cost no call to the
    // provider.
    const std::size_t calls = provider->call_count();
    auto answer = ask(shared, c.arguments);
    if (c.error) {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().message(), *c.error) << c.name;
      EXPECT_EQ(provider->call_count(), calls) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().message();
    EXPECT_TRUE(answer->is_string()) << c.name;
    // A copy, so the reference to its first message taken below stays valid.
    const auto request = provider->calls().back().request;
    // Stops the test before messages[0] is read from an empty list. A single message also shows
    // that earlier questions on the same object aren't sent along.
    ASSERT_EQ(request.messages.size(), 1u) << c.name;
    const auto& user = std::get<agent::UserMessage>(request.messages[0]);
    EXPECT_EQ(std::get<agent::TextPart>(user.content.at(0)).text.view(), c.sent_prompt) << c.name;
    EXPECT_EQ(request.system_prompt.view(), c.sent_system) << c.name;
    EXPECT_EQ(request.max_tokens, c.max_tokens) << c.name;
    EXPECT_EQ(request.options.session_id, "c1") << c.name;
    EXPECT_TRUE(request.tools.empty()) << c.name;
  }
  // Only the calls that passed the checks count.
  const std::uint32_t passed = static_cast<std::uint32_t>(std::count_if(
      cases.begin(), cases.end(), [](const Case& c) { return !c.error; }));
  // One object served all the rows, and nine of the nineteen expect no error, so answered must be
  // 9.
  EXPECT_EQ(shared->answered.load(), passed);
}

TEST_F(ScriptModelsTest, AProviderWithoutADefaultModelOffersNoModels) {
  EXPECT_EQ(models("none"), nullptr);
  auto off = models("off");
  auto answer = ask(off, {json::Value("q")});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "Off is not connected");
}

TEST_F(ScriptModelsTest, AtMostFourAskAtOnceAndAWaitingCallCanBeStopped) {
  // Replies stay back until release(), which keeps the first four questions in flight while the
  // others queue.
  provider->hold();
  auto shared = models();
  std::vector<JoinHandle<std::string>> running;
  for (int i = 0; i < 4; ++i) running.push_back(loop.start(asked(shared, {})));
  CancellationToken fifth_cancel;
  auto fifth = loop.start(asked(shared, fifth_cancel));
  // Lets every call go as far as it can: four reach the provider and the fifth waits for a place.
  loop.run_until_idle();
  EXPECT_EQ(provider->call_count(), 4u);
  fifth_cancel.cancel();
  loop.run_until_idle();
  ASSERT_TRUE(fifth.is_finished());
  EXPECT_EQ(loop.run(fifth.join()), "error: Stopped");

  // The first four questions are still in flight, so the sixth must wait too. Had the stopped
  // fifth call given back a place it never held, the count would now be 5.
  auto sixth = loop.start(asked(shared, {}));
  loop.run_until_idle();
  EXPECT_EQ(provider->call_count(), 4u);
  provider->release();
  for (auto& each : running) EXPECT_TRUE(loop.run(each.join()).starts_with("answer: "));
  EXPECT_TRUE(loop.run(sixth.join()).starts_with("answer: "));
  // The first four questions plus the sixth; the fifth was stopped before it reached the provider.
  EXPECT_EQ(provider->call_count(), 5u);
}

struct FailingRepliesTest : ScriptModelsTest {
  FailingRepliesTest() : ScriptModelsTest(failing_replies()) {}
  static std::vector<std::vector<agent::AssistantEvent>> failing_replies() {
    std::vector<std::vector<agent::AssistantEvent>> replies;
    replies.push_back(testing::error_reply("429 Too Many Requests"));
    // An error without a text.
    replies.push_back(testing::error_reply(""));
    // One reply with a text, one without and these 198 make 200, as many as may be answered in a
    // turn.
    for (int i = 0; i < 198; ++i) replies.push_back(testing::error_reply("boom"));
    return replies;
  }
};

TEST_F(FailingRepliesTest, FailedRepliesCountTheirUsageAndTowardsTheLimit) {
  auto shared = models();
  // Drops the events left from the setup, so a "chat.usage" found below comes from the first
  // question.
  f.take_events();
  auto first = ask(shared, {json::Value("q")});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "429 Too Many Requests");
  EXPECT_TRUE(f.app().roster.state.copy().chats.front().usage.has_value());
  const auto events = f.take_event_names();
  EXPECT_NE(std::find(events.begin(), events.end(), "chat.usage"), events.end());

  auto second = ask(shared, {json::Value("q")});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "The model gave no answer");
  // Starts at 2 for the two questions above: 198 more bring the total to 200, and the next one
  // must be refused without a call to the provider.
  for (int i = 2; i < 200; ++i) EXPECT_FALSE(ask(shared, {json::Value("q")}).ok());
  const std::size_t calls = provider->call_count();
  auto over = ask(shared, {json::Value("q")});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "models.ask() has answered 200 times this turn, the most it may");
  EXPECT_EQ(provider->call_count(), calls);
}

// The 4 and 200 in the description are the limits that the tests above exercise, so a changed
// limit needs a changed text as well.
TEST(ModelsAskTextsTest, TheGlobalIsDescribedExactly) {
  EXPECT_EQ(models_ask_name, "models.ask");
  EXPECT_EQ(models_ask_signature, "(prompt: string, options?: { system?: string; maxTokens?: number }): Promise<string>");
  EXPECT_EQ(models_ask_description,
            "Ask a small, fast model one question and get its answer as text, to rate, sort, or summarize many items "
            "one by one without reading them yourself. It sees only the prompt, not this chat. At most 4 answer at "
            "once and 200 per turn; each costs a little, which counts in the chat's spending.");
}

}  // namespace
}  // namespace zelto::jobs
