// The bot and auto-review methods through the local API's own WebSocket.
#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/ws_test_peers.hpp"

namespace zelto::bot_api {
namespace {

using testing::AppFixture;

// What a request brought: the events' names and the reply. Events and the
// reply travel apart, so the read goes on until the reply and `events`
// events have come.
struct Exchange {
  // Event names in the order they arrived, so a test can check the sequence as well as the count.
  std::vector<std::string> events;
  json::Value reply;
};

// Reads messages until the reply is in and at least `events` events have come, in either order.
// With 1 expected event, reply-then-event and event-then-reply both end after two reads. With 0 it
// stops at the reply, so an event sent later is only seen by the next exchange on the same client.
Exchange exchange(testing::TestClient& client, std::string_view request, std::string_view id, std::size_t events) {
  client.send(request);
  Exchange seen;
  bool replied = false;
  while (!replied || seen.events.size() < events) {
    auto message = json::parse(client.receive());
    EXPECT_TRUE(message.ok());
    if (!message.ok()) return seen;
    // Only events carry an "event" member, which is how the two kinds of message are told apart.
    if (const json::Value* event = message->find("event")) {
      seen.events.push_back(event->as_string());
      continue;
    }
    // The id is compared as JSON text, so a number is expected as 1 and a string with its quotes,
    // as "r".
    EXPECT_EQ(json::write_compact(*message->find("id")), id);
    seen.reply = std::move(*message);
    replied = true;
  }
  return seen;
}

TEST(BotApiOverWebSocket, CreateReviewAndDeleteABot) {
  AppFixture fixture;
  fixture.give_machine_record();
  fixture.add_device(AppFixture::sample_device(fixture.device_id(), "zulu"));
  fixture.unsubscribe();
  auto methods = std::make_shared<local_api::MethodRegistry>(local_api::standard_methods());
  testing::TestWsServer server(fixture.shared_app(), methods);
  testing::TestClient client(server.port());
  ASSERT_FALSE(client.handshake_error()) << client.handshake_error().message();

  const Exchange created = exchange(
      client, R"({"id":1,"method":"bots.create","params":{"id":"b1","name":"Ann","runner_id":")" + fixture.device_id() +
                  R"(","chat_id":"chat-b1"}})",
      "1", 1);
  EXPECT_EQ(json::write_compact(*created.reply.find("result")->find("chat_id")), R"("chat-b1")");
  EXPECT_EQ(json::write_compact(*created.reply.find("result")->find("bot")->find("name")), R"("Ann")");
  EXPECT_EQ(created.events, std::vector<std::string>{"roster.changed"});

  // The rule text " Pay " comes back trimmed to "Pay", and the behavior that was not given is
  // filled in as "allow". The string id must return as a string.
  const Exchange reviewed = exchange(
      client, R"({"id":"r","method":"auto_review.set","params":{"is_enabled":false,"rules":[{"id":"k","text":" Pay "}]}})",
      R"("r")", 1);
  EXPECT_EQ(json::write_compact(reviewed.reply),
            R"({"id":"r","result":{"auto_review":{"is_enabled":false,"rules":[{"behavior":"allow","id":"k","text":"Pay"}]}}})");
  EXPECT_EQ(reviewed.events, std::vector<std::string>{"roster.changed"});

  const Exchange deleted = exchange(client, R"({"id":3,"method":"bots.delete","params":{"id":"b1"}})", "3", 2);
  EXPECT_EQ(json::write_compact(deleted.reply), R"({"id":3,"result":null})");
  EXPECT_EQ(deleted.events, (std::vector<std::string>{"chat.removed", "roster.changed"}));

  // Zero events are awaited, so this returns at the reply. A late event would show up in the hello
  // exchange that follows.
  const Exchange again = exchange(client, R"({"id":4,"method":"bots.delete","params":{"id":"b1"}})", "4", 0);
  EXPECT_EQ(json::write_compact(again.reply), R"({"error":{"message":"Unknown bot"},"id":4})");
  EXPECT_TRUE(again.events.empty());
  // Nothing more was announced before a later reply.
  EXPECT_TRUE(exchange(client, R"({"id":5,"method":"hello"})", "5", 0).events.empty());
}

}  // namespace
}  // namespace zelto::bot_api
