// A message sent to a direct-chat bot, answered through the real Anthropic
// Messages adapter from a scripted event stream on 127.0.0.1: two
// paragraphs, an `ls` call, more text.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "runner/src/app/chat_messages.hpp"
#include "runner/src/app/send_message.hpp"
#include "runner/src/records/text_body.hpp"
#include "runner/src/records/tool_body.hpp"
#include "runner/src/turn_run/run_turn.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/one_provider_credentials.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;
using testing::FakeProviderServer;
using testing::FakeReply;

// One server-sent event; the blank line ends it. `data` has to be a single line, as only one
// "data: " prefix is written. The \n\n inside the raw JSON strings below are escapes, not line
// breaks, so they keep to this.
std::string sse(std::string_view type, std::string_view data) {
  return "event: " + std::string(type) + "\ndata: " + std::string(data) + "\n\n";
}

// One reply with two content blocks, text at index 0 and a tool call at index 1. The paragraph
// break opens the second text delta, so "Let me look." is a whole paragraph only once that delta
// arrives. The stop reason "tool_use" asks for the tool's result, which takes a second request.
std::vector<std::string> first_reply() {
  return {
      sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":20}}})"),
      sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Let me look."}})"),
      sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\n\nThe folder holds"}})"),
      sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" these files:"}})"),
      sse("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      sse("content_block_start",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"ls","input":{}}})"),
      sse("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{}"}})"),
      sse("content_block_stop", R"({"type":"content_block_stop","index":1})"),
      sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":12}})"),
      sse("message_stop", R"({"type":"message_stop"})"),
  };
}

// Text alone with the stop reason "end_turn": no tool is asked for, so the turn needs no third
// request.
std::vector<std::string> second_reply() {
  return {
      sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":40}}})"),
      sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Only notes.txt."}})"),
      sse("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4}})"),
      sse("message_stop", R"({"type":"message_stop"})"),
  };
}

TEST(TurnEndToEnd, AMessageToABotStreamsItsRepliesAndItsToolCard) {
  // The replies are scripted in the order of the requests: the tool call first, the closing text
  // second.
  FakeProviderServer server({FakeReply::event_stream(first_reply()), FakeReply::event_stream(second_reply())});
  // Left unopened so that the credentials seam can be replaced before open() below.
  AppFixture f(AppFixture::Unopened{});
  f.customize_seams([url = server.url()](app::AppSeams& seams) {
    auto credentials = std::make_unique<testing::OneProviderCredentials>();
    // Each call builds a new provider aimed at the scripted server. The url is captured by value,
    // so the factory holds its own copy.
    credentials->provider = [url] {
      auto provider = std::make_shared<agent::AnthropicProvider>(
          agent::new_anthropic_compatible_provider("anthropic", url, "sk-test", "claude-test"));
      provider->set_http_client(testing::real_time_http_client());
      return std::shared_ptr<agent::Provider>(std::move(provider));
    };
    seams.credentials_service = std::move(credentials);
  });
  f.open();
  f.give_machine_record();
  f.add_device(AppFixture::sample_device(f.device_id(), "zulu"));
  roster::Bot bot = AppFixture::sample_bot("b1", "Ada");
  bot.provider = "anthropic";
  bot.model = "claude-test";
  // The same id as the device added above, which ties the bot to this machine.
  bot.runner_id = f.device_id();
  f.add_bot(bot);
  f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
  // The folder is named after the bot's id. It must hold the file before the message is sent,
  // since the `ls` result is looked for in the second request.
  std::filesystem::create_directories(f.home() / "workspaces" / "b1");
  std::ofstream(f.home() / "workspaces" / "b1" / "notes.txt") << "hi";

  std::vector<app::JobOutcome> outcomes;
  // Wraps the real run_turn to note how each turn ended. The outcome is stored only after run_turn
  // has returned, so an entry in `outcomes` means a finished turn.
  f.turns().set_turn_body([&](std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) -> Task<app::JobOutcome> {
    const app::JobOutcome outcome = co_await run_turn(std::move(app), std::move(job), std::move(cancel));
    outcomes.push_back(outcome);
    co_return outcome;
  });
  // Throws away the events of the setup, so that the list read later starts with the message.
  f.take_events();

  boost::asio::io_context io;
  // Stays empty if the coroutine never gets a result, which the assertion after the run tells
  // apart from a failed send.
  std::optional<Result<chat::Message>> sent;
  app::MessageToSend message{"c1", "What is in the folder?", std::nullopt, {}, {}};
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { sent.emplace(co_await app::send_user_message(f.shared_app(), message)); },
      boost::asio::detached);
  // Returns once no work is left on `io`. The checks below read the outcomes and the request count
  // without any further waiting.
  io.run();
  ASSERT_TRUE(sent && *sent);
  ASSERT_EQ(outcomes, std::vector<app::JobOutcome>{app::JobOutcome::sent});
  ASSERT_EQ(server.request_count(), 2u);

  // What the local clients saw, in order.
  std::vector<std::string> seen;
  for (const std::string& event : f.take_events()) {
    // Cuts the event's name out of its JSON text; 9 is the length of "event":" with its quotes.
    // For {"event":"chat.usage", name_at is 1, the name starts at 10, its closing quote is at 20,
    // and 20 - 1 - 9 gives the 10 characters.
    const auto name_at = event.find("\"event\":\"");
    std::string name = event.substr(name_at + 9, event.find('"', name_at + 9) - name_at - 9);
    // Message events share two names, so tags from their content tell them apart. Tags add up in
    // this order and the names are later compared whole: an event with both card texts would end
    // in "card running card finished" and match neither card name below.
    if (name == "message.added" || name == "message.updated") {
      if (event.find("Let me look.") != std::string::npos) name += " first";
      if (event.find("Only notes.txt.") != std::string::npos) name += " second";
      if (event.find("Running ls\u2026") != std::string::npos) name += " card running";
      if (event.find("\"is_running\":false") != std::string::npos) name += " card finished";
    }
    if (name.starts_with("message.") || name == "chat.usage") seen.push_back(name);
  }
  // The position of the first exact match, so repeated updates of a message do not move it.
  const auto at = [&](std::string_view name) {
    return std::find(seen.begin(), seen.end(), name) - seen.begin();
  };
  // The first paragraph is shown and then updated before the card appears, and the card finishes
  // before the closing text: clients see the turn grow step by step.
  EXPECT_LT(at("message.added first"), at("message.updated first")) << ::testing::PrintToString(seen);
  EXPECT_LT(at("message.updated first"), at("message.added card running")) << ::testing::PrintToString(seen);
  EXPECT_LT(at("message.added card running"), at("message.updated card finished")) << ::testing::PrintToString(seen);
  EXPECT_LT(at("message.updated card finished"), at("message.added second")) << ::testing::PrintToString(seen);
  // One for each of the two provider replies, both of which report token usage.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "chat.usage"), 2) << ::testing::PrintToString(seen);

  const auto stored = app::page_messages(f.app(), "c1", std::nullopt, 10).messages;
  // The user's message at index 0, then text, card and text; the first reply alone gave two of
  // them.
  ASSERT_EQ(stored.size(), 4u);
  // The three text deltas joined, with the paragraph break kept inside a single message.
  EXPECT_EQ(std::get<chat::TextBody>(stored[1].body).text, "Let me look.\n\nThe folder holds these files:");
  const auto& card = std::get<chat::ToolBody>(stored[2].body);
  EXPECT_EQ(card.name, "ls");
  EXPECT_FALSE(card.is_running);
  EXPECT_EQ(std::get<chat::TextBody>(stored[3].body).text, "Only notes.txt.");
  // No message may be left half streamed once the turn is over, the user's own included.
  for (const chat::Message& m : stored) EXPECT_TRUE(chat::is_complete(m.state)) << m.id;
  // The second request carried the tool's result.
  EXPECT_NE(server.requests()[1].body.find("notes.txt"), std::string::npos);
}

}  // namespace
}  // namespace zelto::turn
