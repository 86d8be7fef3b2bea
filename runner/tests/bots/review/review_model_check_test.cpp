#include "runner/src/bots/review/review_model_check.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/src/base/async/blocking.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/bots/review/review_prompt.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::review {
namespace {

using testing::AppFixture;
using testing::FakeProviderServer;
using testing::FakeReply;

constexpr std::string_view review_catalog_text = R"({
  "version": 1,
  "updated": "2026-01-01T00:00:00Z",
  "models": [
    {"provider": "anthropic", "id": "claude-low", "name": "Claude Low", "context_window": 200000,
     "max_output": 32000, "rates": {"input": 3, "output": 15, "cache_read": 0.3, "cache_write": 3.75},
     "thinking": "adaptive", "levels": ["low", "high"]},
    {"provider": "anthropic", "id": "claude-plain", "name": "Claude Plain", "context_window": 200000,
     "max_output": 32000, "rates": {"input": 3, "output": 15, "cache_read": 0.3, "cache_write": 3.75},
     "thinking": "budget"},
    {"provider": "deepseek", "id": "ds-off", "name": "DS", "context_window": 64000, "max_output": 8000,
     "rates": {"input": 1, "output": 2, "cache_read": 0.1, "cache_write": 0},
     "thinking": "adaptive", "levels": ["off", "high"]}
  ],
  "review": {"anthropic": "claude-low", "deepseek": "ds-off"}
})";

class ReviewCatalog final : public plugin_host::CatalogSource {
 public:
  ReviewCatalog() {
    auto parsed = models::parse_catalog(review_catalog_text, {});
    EXPECT_TRUE(parsed.ok()) << parsed.error().full_text();
    if (parsed.ok()) catalog_ = std::make_shared<const models::Catalog>(std::move(*parsed));
  }
  std::shared_ptr<const models::Catalog> current() const override { return catalog_; }
  void open(app::App&) override {}
  void configure(const app::AppEnvironment&) override {}
  Task<Result<bool>> refresh(bool) override { co_return false; }
  bool updates_enabled() const override { return false; }

 private:
  std::shared_ptr<const models::Catalog> catalog_ = std::make_shared<const models::Catalog>();
};

std::string sse(std::string_view type, std::string_view data) {
  return "event: " + std::string(type) + "\ndata: " + std::string(data) + "\n\n";
}

FakeReply text_reply(std::string_view text) {
  json::Object delta{{"type", "content_block_delta"},
                     {"index", 0},
                     {"delta", json::Object{{"type", "text_delta"}, {"text", std::string(text)}}}};
  return FakeReply::event_stream({
      sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":30}}})"),
      sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      sse("content_block_delta", json::write_compact(json::Value(std::move(delta)))),
      sse("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4}})"),
      sse("message_stop", R"({"type":"message_stop"})"),
  });
}

FakeReply stream_error() {
  return FakeReply::event_stream({
      sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":30}}})"),
      sse("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
  });
}

// No answer at all until the client goes away.
FakeReply held() {
  FakeReply reply;
  reply.stall_before_head = true;
  return reply;
}

// A Runner whose providers reach the fake server through the real
// credentials service and Messages adapter: "anthropic" and "deepseek" by
// their keys, "custom:plain", "custom:low" and "custom:local" as custom
// Messages servers whose first models are claude-plain, claude-low and
// local-x.
class ReviewRunner {
 public:
  explicit ReviewRunner(FakeProviderServer::Handler handler) : server(std::move(handler)) { set_up(); }
  explicit ReviewRunner(std::vector<FakeReply> script) : server(std::move(script)) { set_up(); }

  AutoReviewInput input(std::string provider = "anthropic", std::string chat = "c1") const {
    AutoReviewInput in;
    in.bot_name = "Ada";
    in.provider = std::move(provider);
    in.chat_id = chat;
    in.turn = ReviewTurn{std::nullopt, "m-" + chat};
    in.service = "zulu";
    in.tool = "bash";
    in.description = "Run this shell command.";
    in.arguments = json::Value(json::Object{{"command", json::Value("git push")}});
    in.offer_rule = true;
    return in;
  }

  void set_rules(bool enabled, std::vector<roster::AutoReviewRule> rules = {}) {
    f.app().roster.state.with_lock([&](roster::RosterState& s) { s.auto_review = roster::AutoReview{enabled, std::move(rules)}; });
  }

  ReviewOutcome review(AutoReviewInput in) {
    std::optional<ReviewOutcome> outcome;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io, [&]() -> Task<void> { outcome = co_await run_auto_review(f.app(), std::move(in)); }, boost::asio::detached);
    io.run();
    return outcome.value_or(ReviewOutcome{});
  }

  json::Value body(std::size_t index) const {
    const auto requests = server.requests();
    if (index >= requests.size()) return json::Value();
    auto parsed = json::parse(requests[index].body);
    return parsed.ok() ? std::move(*parsed) : json::Value();
  }

  FakeProviderServer server;
  AppFixture f{AppFixture::Unopened{}};

 private:
  void set_up() {
    f.set_variable("ZELTO_ANTHROPIC_BASE_URL", server.url());
    f.customize_services([](app::AppServices& services) { services.catalog = std::make_unique<ReviewCatalog>(); });
    f.open();
    const std::string url = server.url();
    f.app().credentials.record.with_lock([&](credentials::Credentials& c) {
      c.anthropic = credentials::ApiKeyCredential{"sk-ant", std::nullopt, 1};
      c.deepseek = credentials::ApiKeyCredential{"sk-ds", url + "/anthropic", 1};
      const auto custom = [&](std::string name, std::string model) {
        return credentials::CustomProvider{name, roster::CustomApi::messages, url + "/" + name, "sk-c",
                                           {{std::move(model), std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
                                           1};
      };
      c.custom["custom:plain"] = custom("plain", "claude-plain");
      c.custom["custom:low"] = custom("low", "claude-low");
      c.custom["custom:local"] = custom("local", "local-x");
    });
    f.add_bot(AppFixture::sample_bot("b1", "Ada"));
    for (const char* chat : {"c1", "c2"}) {
      f.add_chat(AppFixture::sample_chat(chat, {"b1"}));
      testing::put_message(f.app().store, testing::user_text(std::string("m-") + chat, chat, "push the fix", 100));
    }
  }
};

review_outcome::Ask ask(std::string reason, std::optional<std::string> rule = std::nullopt) {
  return review_outcome::Ask{std::move(reason), std::move(rule)};
}

TEST(RunAutoReview, OffOrUnbuildableAsksNoModel) {
  ReviewRunner r(std::vector<FakeReply>{});
  testing::LogCapture logs;
  r.set_rules(false);
  EXPECT_EQ(r.review(r.input()), ReviewOutcome(review_outcome::NotReviewed{}));
  r.set_rules(true);
  EXPECT_EQ(r.review(r.input("grok")), ReviewOutcome(ask("Auto-review could not check this action (Grok is not connected).")));
  EXPECT_EQ(r.server.request_count(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(RunAutoReview, TheRequestItSends) {
  ReviewRunner r(std::vector<FakeReply>{text_reply(R"({"verdict":"allow","reason":"Asked for."})")});
  r.set_rules(true, {{"r1", "run tests", "allow", std::nullopt}});
  EXPECT_EQ(r.review(r.input()), ReviewOutcome(review_outcome::Allow{}));
  ASSERT_EQ(r.server.request_count(), 1u);
  const auto request = r.server.requests()[0];
  EXPECT_EQ(request.target, "/v1/messages");
  const json::Value body = r.body(0);
  EXPECT_EQ(*body.find("model"), json::Value("claude-low"));
  EXPECT_EQ(*body.find("max_tokens"), json::Value(4096));
  // No tool of the Runner's: what the list holds is the provider's own
  // server tools.
  if (const json::Value* tools = body.find("tools")) {
    for (const json::Value& tool : tools->as_array()) EXPECT_EQ(tool.find("input_schema"), nullptr);
  }
  EXPECT_EQ(body.find("temperature"), nullptr) << "level low sets none";
  const json::Value* messages = body.find("messages");
  ASSERT_TRUE(messages && messages->is_array());
  ASSERT_EQ(messages->as_array().size(), 1u);
  const json::Value& user = messages->as_array()[0];
  EXPECT_EQ(*user.find("role"), json::Value("user"));
  const json::Value* content = user.find("content");
  ASSERT_TRUE(content && content->is_array());
  ASSERT_EQ(content->as_array().size(), 1u);
  const std::string& text = content->as_array()[0].find("text")->as_string();
  EXPECT_TRUE(text.starts_with("This turn so far, starting with the message that asked for it:\nUser: push the fix\n\n"
                               "The user's latest message to the bot:\npush the fix\n\n"
                               "Rules that allow automatically, when the bot wants to:\n1. run tests\n\n"))
      << text;
  EXPECT_TRUE(text.ends_with("Write the reason and the rule in the language of the user's latest message."));
  std::string system;
  const json::Value* system_value = body.find("system");
  ASSERT_NE(system_value, nullptr);
  for (const json::Value& block : system_value->as_array()) system += block.find("text")->as_string();
  EXPECT_EQ(system, review_system_prompt(true));
  bool session = false;
  for (const auto& line : request.headers) session |= line.name == "x-session-affinity" && line.value == "c1";
  EXPECT_TRUE(session);

  // Without a context (an anchor the chat lacks) the check still asks, and
  // the text begins with the rules.
  r.server.add_reply(text_reply(R"({"verdict":"ask","reason":"r"})"));
  AutoReviewInput lost = r.input();
  lost.turn.anchor_id = "m-missing";
  EXPECT_EQ(r.review(std::move(lost)), ReviewOutcome(review_outcome::Ask{"r", std::nullopt}));
  const json::Value second = r.body(1);
  const std::string& second_text =
      second.find("messages")->as_array()[0].find("content")->as_array()[0].find("text")->as_string();
  EXPECT_TRUE(second_text.starts_with("Rules that allow automatically")) << second_text;
  EXPECT_EQ(second_text.find("Write the reason"), std::string::npos);
}

TEST(RunAutoReview, ModelAndLevelByProvider) {
  struct Case {
    std::string provider;
    std::string target;
    std::string model;
    bool zero_temperature;
  };
  const Case cases[] = {
      {"anthropic", "/v1/messages", "claude-low", false},
      {"deepseek", "/anthropic/v1/messages", "ds-off", true},
      {"custom:low", "/low/v1/messages", "claude-low", false},
      {"custom:plain", "/plain/v1/messages", "claude-plain", false},
      {"custom:local", "/local/v1/messages", "local-x", false},
  };
  ReviewRunner r([](const testing::RecordedRequest&) { return text_reply(R"({"verdict":"ask","reason":"r"})"); });
  std::size_t index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(r.review(r.input(c.provider)), ReviewOutcome(ask("r"))) << c.provider;
    ASSERT_EQ(r.server.request_count(), index + 1) << c.provider;
    EXPECT_EQ(r.server.requests()[index].target, c.target);
    const json::Value body = r.body(index++);
    EXPECT_EQ(*body.find("model"), json::Value(c.model)) << c.provider;
    const json::Value* temperature = body.find("temperature");
    if (c.zero_temperature) {
      ASSERT_NE(temperature, nullptr) << c.provider;
      EXPECT_TRUE(temperature->is_integer());
      EXPECT_EQ(*temperature, json::Value(0));
    } else {
      EXPECT_EQ(temperature, nullptr) << c.provider;
    }
  }
}

TEST(RunAutoReview, RecordedBodiesCarryAnIntegerZeroTemperatureOnlyWhenOff) {
  ReviewRunner r([](const testing::RecordedRequest&) { return text_reply(R"({"verdict":"ask","reason":"r"})"); });
  std::string bodies;
  for (const char* provider : {"anthropic", "deepseek", "custom:low", "custom:local"}) {
    r.review(r.input(provider));
    bodies += r.server.requests().back().body + "\n";
  }
  constexpr std::string_view script = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    body = json.loads(line)
    if "temperature" not in body:
        print(body["model"], "none")
    else:
        value = body["temperature"]
        print(body["model"], "int" if type(value) is int else type(value).__name__, value)
)";
  auto printed = testing::run_python_oracle(script, bodies);
  ASSERT_TRUE(printed.ok()) << printed.error().full_text();
  EXPECT_EQ(*printed, "claude-low none\nds-off int 0\nclaude-low none\nlocal-x none\n");
}

TEST(ZeroTemperatureHooks, ReplaceAnyTemperatureOfAnObjectBody) {
  const auto hooks = zero_temperature_hooks();
  json::Value body(json::Object{{"model", json::Value("m")}, {"temperature", json::Value(0.7)}});
  hooks->on_payload(body);
  EXPECT_EQ(json::write_compact(body), R"({"model":"m","temperature":0})");
  json::Value not_an_object(json::Array{json::Value(1)});
  hooks->on_payload(not_an_object);
  EXPECT_EQ(json::write_compact(not_an_object), "[1]");
}

TEST(RunAutoReview, VerdictsBecomeOutcomes) {
  const std::vector<roster::AutoReviewRule> rules = {{"r1", "Deploy to Staging", "allow", std::nullopt},
                                                     {"r2", "use github", "ask", "github/create_issue"}};
  struct Case {
    std::string reply;
    ReviewOutcome expected;
  };
  const Case cases[] = {
      {R"({"verdict":"allow","reason":"fine","rule":"deploy to prod"})", review_outcome::Allow{}},
      {R"({"verdict":"ask","reason":"Pushes.","rule":"push branches."})", ask("Pushes.", "push branches")},
      {R"({"verdict":"ask","reason":"Deploys.","rule":"deploy to staging"})", ask("Deploys.")},
      {R"({"verdict":"ask","reason":"x","rule":"USE GITHUB"})", ask("x")},
      {R"({"verdict":"ask"})", ask("This action needs a look first.")},
      {"I think it is fine.", ask("Auto-review could not read its own check.")},
  };
  ReviewRunner r(std::vector<FakeReply>{});
  r.set_rules(true, rules);
  for (const Case& c : cases) {
    r.server.add_reply(text_reply(c.reply));
    AutoReviewInput in = r.input();
    in.offer_rule = false;
    EXPECT_EQ(r.review(std::move(in)), c.expected) << c.reply;
  }
}

TEST(RunAutoReview, LogsRepliesScrubbedAndFailuresAsWarnings) {
  ReviewRunner r(std::vector<FakeReply>{text_reply("Sure: token=ghp_abcdefghijklmnopqrstuvwxyz0123456789 " + std::string(600, 'z')),
                  stream_error()});
  testing::LogCapture logs("zelto::plugins::review=debug");
  EXPECT_EQ(r.review(r.input()), ReviewOutcome(ask("Auto-review could not read its own check.")));
  EXPECT_EQ(r.review(r.input()), ReviewOutcome(ask("Auto-review could not check this action (Overloaded).")));
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("DEBUG auto-review verdict reply=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(" WARN auto-review answered off-format reply=")) << lines[1];
  EXPECT_EQ(lines[0].find("ghp_abcdef"), std::string::npos) << "the token is redacted";
  EXPECT_EQ(lines[0].find(std::string(501, 'z')), std::string::npos) << "the reply is cut";
  EXPECT_EQ(lines[0].find("git push"), std::string::npos) << "the user text is never logged";
  EXPECT_EQ(lines[2], " WARN auto-review call failed error=Overloaded");
}

TEST(RunAutoReview, ChecksWaitSideBySideAndEndWithTheirTurns) {
  ReviewRunner r([](const testing::RecordedRequest&) { return held(); });
  testing::LogCapture logs("zelto::plugins::review=warn");
  AutoReviewInput first = r.input("anthropic", "c1");
  AutoReviewInput second = r.input("anthropic", "c2");
  const CancellationToken first_turn = first.cancel;
  const CancellationToken second_turn = second.cancel;
  std::vector<ReviewOutcome> outcomes;
  bool both_waited = false;
  boost::asio::io_context io;
  for (AutoReviewInput* in : {&first, &second}) {
    boost::asio::co_spawn(
        io,
        [&, in]() -> Task<void> {
          outcomes.push_back(co_await run_auto_review(r.f.app(), std::move(*in)));
          // The HTTP client may still watch its aborted connections; the
          // test is over once both checks answered.
          if (outcomes.size() == 2) io.stop();
        },
        boost::asio::detached);
  }
  boost::asio::co_spawn(
      io,
      [&]() -> Task<void> {
        both_waited = co_await run_blocking([&] { return r.server.wait_for_requests(2); }) && outcomes.empty();
        first_turn.cancel();
        second_turn.cancel();
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(both_waited) << "the second check must not wait for the first";
  const ReviewOutcome aborted = ask("Auto-review could not check this action (Request aborted).");
  EXPECT_EQ(outcomes, (std::vector<ReviewOutcome>{aborted, aborted}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{" WARN auto-review call failed error=Request aborted",
                                                    " WARN auto-review call failed error=Request aborted"}));
}

}  // namespace
}  // namespace zelto::review
