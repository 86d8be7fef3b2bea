// Messages sent to a direct-chat bot, answered through the real Anthropic
// Messages adapter from scripted event streams on 127.0.0.1; the checks read
// the request bodies the server received.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/src/base/async/broadcast.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/bots/turn/run_turn.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/jobs/remote_jobs.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/jobs/send_message.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/one_provider_credentials.hpp"
#include "runner/tests/support/pending_permission_ids.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;
using testing::FakeProviderServer;
using testing::FakeReply;

// Frames one server-sent event; the blank line at the end is what completes it. There is a single
// data field, so the data must not hold a raw line break. The JSON passed in writes its breaks as
// the two characters \n.
std::string sse(std::string_view type, std::string_view data) {
  return "event: " + std::string(type) + "\ndata: " + std::string(data) + "\n\n";
}

// A reply that speaks and then calls a tool. Its text comes in three deltas that join to "Let me
// look.\n\nThe folder holds these files:", so a client sees the message grow. The ls call follows
// as block 1, and the stop reason tool_use makes the turn run the tool and send a second request.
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

// Ends with end_turn and calls no tool, so the turn stops here. A script therefore needs one reply
// for each request its turns will make.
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

// A reply with nothing but one tool call. As in the real protocol, the block opens with an empty
// input and the arguments follow as a string of JSON, here in a single delta.
std::vector<std::string> tool_reply(std::string_view id, std::string_view name, std::string_view input_json) {
  json::Object block{{"type", "tool_use"}, {"id", std::string(id)}, {"name", std::string(name)},
                     {"input", json::Object{}}};
  json::Object start{{"type", "content_block_start"}, {"index", 0}, {"content_block", std::move(block)}};
  // The arguments are JSON inside a JSON string. Building the object and letting the writer print
  // it escapes their quotes, which pasting them into a literal would not.
  json::Object delta{{"type", "content_block_delta"},
                     {"index", 0},
                     {"delta", json::Object{{"type", "input_json_delta"}, {"partial_json", std::string(input_json)}}}};
  return {
      sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":20}}})"),
      sse("content_block_start", json::write_compact(json::Value(std::move(start)))),
      sse("content_block_delta", json::write_compact(json::Value(std::move(delta)))),
      sse("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})"),
      sse("message_stop", R"({"type":"message_stop"})"),
  };
}

// A reply of one text block that ends the turn. The text goes through the JSON writer, so it may
// contain quotes or line breaks.
std::vector<std::string> text_reply(std::string_view text) {
  json::Object delta{{"type", "content_block_delta"},
                     {"index", 0},
                     {"delta", json::Object{{"type", "text_delta"}, {"text", std::string(text)}}}};
  return {
      sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":30}}})"),
      sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      sse("content_block_delta", json::write_compact(json::Value(std::move(delta)))),
      sse("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4}})"),
      sse("message_stop", R"({"type":"message_stop"})"),
  };
}

// A Runner whose bot "b1" reaches the scripted server through the stored
// Anthropic key and the real credentials service, so the bot's model and
// thinking level are built as a user's would be.
struct ConnectedBot {
  // The fixture starts unopened because the app must not open before connect() has put the
  // server's address into its environment. The scripted replies are used up in order, one for each
  // request.
  explicit ConnectedBot(std::vector<FakeReply> replies, std::optional<std::string> thinking = std::nullopt)
      : server(std::move(replies)), f(AppFixture::Unopened{}) {
    connect(std::move(thinking));
  }
  // For tests whose answer depends on the request itself; the bot's thinking level stays unset.
  explicit ConnectedBot(FakeProviderServer::Handler handler) : server(std::move(handler)), f(AppFixture::Unopened{}) {
    connect(std::nullopt);
  }

  // The order matters: first the variable with the server's address, then open(), and only then
  // the steps that need an app, namely the key, the device, the bot and the chat.
  void connect(std::optional<std::string> thinking) {
    f.set_variable("ZELTO_ANTHROPIC_BASE_URL", server.url());
    f.open();
    f.app().credentials.record.with_lock([](credentials::Credentials& c) {
      c.anthropic = credentials::ApiKeyCredential{"sk-test", std::nullopt, 1};
    });
    // The bot is given this device's id as its runner below, so the device has to be on record for
    // this app to be the one that answers.
    f.give_machine_record();
    f.add_device(AppFixture::sample_device(f.device_id(), "zulu"));
    roster::Bot bot = AppFixture::sample_bot("b1", "Ada");
    bot.provider = "anthropic";
    // Not in the catalog: a current model, whose own default is adaptive
    // thinking.
    bot.model = "claude-opus-9";
    // Passed on as stored, including nullopt and unknown words, so that a test can see what the
    // request makes of them.
    bot.thinking = std::move(thinking);
    bot.runner_id = f.device_id();
    f.add_bot(bot);
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    // Stands in for the bot's home, in which its commands run and its memory files are written.
    std::filesystem::create_directories(f.home() / "workspaces" / "b1");
    // Wraps the real turn so that a test can see how it ended. The callback holds a pointer to
    // this object, so the object must stay in place for as long as turns can run.
    f.turns().set_turn_body(
        [this](std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) -> Task<jobs::JobOutcome> {
          ++bodies_running;
          const jobs::JobOutcome outcome =
              co_await run_turn(std::move(app), std::move(job), std::move(cancel), runner_turn_dependencies());
          // The outcome is recorded before the counter drops. Once run() sees zero, the outcomes
          // of the finished turns are therefore complete.
          outcomes.push_back(outcome);
          --bodies_running;
          co_return outcome;
        });
  }

  // Sends a user message to chat c1 from within a script. The check is an EXPECT because a fatal
  // assertion contains a plain return, which a coroutine does not allow.
  Task<void> send(std::string text) {
    jobs::MessageToSend message{"c1", std::move(text), std::nullopt, {}, {}};
    auto sent = co_await jobs::send_user_message(f.shared_app(), message);
    EXPECT_TRUE(sent.ok());
  }
  // Runs `script` and the turns it starts to their end, in real time. The
  // watcher of a finished command then keeps its session findable for half
  // an hour; that wait is left to the loop's end, which discards it.
  void run(std::function<Task<void>()> script) {
    // Each call has its own loop, and whatever is still suspended goes when the loop is destroyed
    // at the end. Two calls in a row thus give two turns, the second starting after the first has
    // finished.
    boost::asio::io_context io;
    bool done = false;
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
          co_await script();
          done = true;
        },
        boost::asio::detached);
    // A turn's end takes its job out of the running turns on the blocking
    // pool before the turn's body resumes here, so both are waited for.
    while (!done || turns_run() || bodies_running > 0) {
      // Runs at most one handler and waits no longer than 50 ms, so changes made on other threads
      // are noticed even when this loop is idle. A context that has run out of work returns 0 at
      // once, and without the break the loop would spin.
      if (io.run_one_for(std::chrono::milliseconds(50)) == 0 && io.stopped()) break;
    }
    // Runs the handlers that are already due, without waiting for timers.
    io.poll();
  }
  // Takes the lock because finished jobs are removed from this collection on another thread.
  bool turns_run() {
    return f.app().jobs.running_turns.with_lock([](const auto& turns) { return !turns.empty(); });
  }
  // Returns the parsed body of the request at a zero-based index. A missing request is reported
  // with ADD_FAILURE, since a fatal assertion cannot be used in a function that returns a value;
  // the caller then gets an empty value.
  json::Value request_body(std::size_t index) {
    const auto requests = server.requests();
    if (index >= requests.size()) {
      ADD_FAILURE() << "no request " << index;
      return json::Value();
    }
    auto parsed = json::parse(requests[index].body);
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? std::move(*parsed) : json::Value();
  }
  // The chat as clients are given it, oldest message first. Long texts may be cut here, so a test
  // that needs the full text reads the store directly.
  std::vector<chat::Message> stored() { return roster::page_messages(f.app(), "c1", std::nullopt, 50).messages; }

  // Declared before the fixture, so it is built first, when its address is needed, and destroyed
  // last, after the app that talks to it.
  FakeProviderServer server;
  AppFixture f;
  // One entry for each finished turn, in the order in which the turns ended.
  std::vector<jobs::JobOutcome> outcomes;
  std::atomic<int> bodies_running{0};
};

// Waits for the first event whose JSON holds every one of `parts`.
Task<void> wait_for_event(BroadcastReceiver<roster::SharedEvent>& events, std::vector<std::string> parts) {
  for (;;) {
    // The receiver must have been subscribed before the action that causes the event, or the event
    // may already have passed.
    const auto item = co_await events.receive();
    const auto* event = std::get_if<roster::SharedEvent>(&item);
    // An item that is not an event either means the channel has closed, which ends the wait
    // without a match, or is skipped. A closed channel shows up only in the checks that the test
    // makes afterwards.
    if (event == nullptr) {
      if (std::holds_alternative<BroadcastClosed>(item)) co_return;
      continue;
    }
    // The parts are looked up as plain substrings of the event's text, so they must match its
    // exact spelling, with no blank after a colon. They may occur in any order, but all in the
    // same event.
    const bool all = std::all_of(parts.begin(), parts.end(),
                                 [&](const std::string& part) { return event->text->find(part) != std::string::npos; });
    if (all) co_return;
  }
}

TEST(TurnEndToEnd, ABashCommandAndItsOutputStayInTheBotsHistory) {
  // A command the local review lets run at once (it stays in the bot's
  // workspace), so no review request comes between the turn's requests.
  ConnectedBot t({FakeReply::event_stream(tool_reply("toolu_b", "bash", R"j({"command":"printf 'zelto-marker-%s\n' 42","description":"Print a marker"})j")),
                  FakeReply::event_stream(text_reply("It printed the marker.")),
                  FakeReply::event_stream(text_reply("Yes, the marker."))});
  // The first turn uses two replies, one with the call and one after its result. The second
  // message goes out only when that turn is over, so its request is the third.
  t.run([&]() -> Task<void> { co_await t.send("Print the marker."); });
  t.run([&]() -> Task<void> { co_await t.send("What did the command print?"); });
  ASSERT_EQ(t.outcomes, (std::vector<jobs::JobOutcome>{jobs::JobOutcome::sent, jobs::JobOutcome::sent}));
  ASSERT_EQ(t.server.request_count(), 3u);

  const auto stored = t.stored();
  const auto card = std::find_if(stored.begin(), stored.end(), [](const chat::Message& m) {
    return std::holds_alternative<chat::ToolBody>(m.body);
  });
  // Keeps the lines below from reading past the end when no tool card was stored.
  ASSERT_NE(card, stored.end());
  EXPECT_EQ(std::get<chat::ToolBody>(card->body).name, "bash");
  // The card is stored once the command has ended, with its run marked as exited and not as still
  // running.
  EXPECT_EQ(std::get<chat::ToolBody>(card->body).run->state, "exited");
  EXPECT_TRUE(chat::is_complete(card->state));

  // The next turn's request replays the call and its output.
  const json::Value body = t.request_body(2);
  const std::string text = json::write_compact(body);
  EXPECT_NE(text.find(R"("type":"tool_use")"), std::string::npos) << text;
  // This text occurs only in the command, where the marker ends in "%s". The output ends in "42",
  // so the two checks tell the replayed call from its replayed result.
  EXPECT_NE(text.find("printf 'zelto-marker-%s"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("type":"tool_result")"), std::string::npos) << text;
  EXPECT_NE(text.find("zelto-marker-42"), std::string::npos) << text;
}

TEST(TurnEndToEnd, AChatHoldingAMessageLargerThanTheWindowGoesOn) {
  // Like every real model API, this one refuses a prompt longer than its
  // window (128,000 tokens, at four bytes each).
  constexpr std::size_t window_bytes = 128000 * 4;
  // The whole body is measured, with the JSON around the prompt, against 128,000 times 4, which is
  // 512,000 bytes. A longer request gets a 400 with an error of the provider's kind and no reply.
  ConnectedBot t([&](const testing::RecordedRequest& request) {
    if (request.body.size() > window_bytes) {
      return FakeReply::with_body(
          400, R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long"}})",
          {{"content-type", "application/json"}});
    }
    return FakeReply::event_stream(text_reply("Read it."));
  });
  // A 20 MB paste that an older Runner, or another Device, stored.
  std::string paste(20'000'000, 'x');
  // Each marker is nine characters long and replaces nine, so the text stays at 20,000,000 bytes
  // while its two ends can be told apart.
  paste.replace(0, 9, "PASTE-TOP");
  paste.replace(paste.size() - 9, 9, "PASTE-END");
  const chat::Message huge =
      roster::new_message("c1", chat::YouAuthor{}, chat::TextBody{paste, {}, {}}, t.f.app().clock);
  // Stored directly and not sent, so that the paste is already in the history, at full length,
  // when the turn begins.
  ASSERT_TRUE(roster::store_message(t.f.app(), huge, false).ok());

  t.run([&]() -> Task<void> { co_await t.send("Did you read my paste?"); });
  ASSERT_EQ(t.outcomes, (std::vector<jobs::JobOutcome>{jobs::JobOutcome::sent}));
  // A single request together with the outcome "sent" means that the prompt fitted at the first
  // try: a refused one would have needed another request to get an answer.
  ASSERT_EQ(t.server.request_count(), 1u);
  const std::string& sent = t.server.requests()[0].body;
  ASSERT_LE(sent.size(), window_bytes);
  EXPECT_NE(sent.find("PASTE-TOP"), std::string::npos);
  EXPECT_EQ(sent.find("PASTE-END"), std::string::npos);
  EXPECT_NE(sent.find("The whole text stays in the chat."), std::string::npos);
  EXPECT_NE(sent.find("Did you read my paste?"), std::string::npos);

  // The chat keeps the whole text; only what clients are sent is cut.
  const auto stored = t.stored();
  // The paste, the question and the reply.
  ASSERT_EQ(stored.size(), 3u);
  // Reads the store itself, below the paging that shortens long texts for clients, to see what is
  // really kept.
  const Result<store::MessagePage> kept = store::read_messages_before(t.f.app().store, "c1", std::nullopt, 10);
  ASSERT_TRUE(kept.ok() && kept->messages.size() == 3u);
  // Compared inside EXPECT_TRUE, so that a mismatch prints no 20 MB strings; EXPECT_EQ would print
  // both.
  EXPECT_TRUE(std::get<chat::TextBody>(kept->messages[0].body).text == paste);
  EXPECT_LT(std::get<chat::TextBody>(stored[0].body).text.size(), paste.size());
  EXPECT_EQ(std::get<chat::TextBody>(stored[2].body).text, "Read it.");
}

// Reads the bytes as they are. A file that cannot be opened gives an empty string, so a missing
// file shows up as text that is not found.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TurnEndToEnd, TheMemoryToolsWriteTheBotsMemoryAndTheTurnItsDailyLog) {
  // One turn of three requests: the first reply calls memory_update, the second memory_log, and
  // the third ends the turn with text. The note contains something shaped like a key, to see what
  // reaches the file.
  ConnectedBot t({FakeReply::event_stream(tool_reply(
                      "toolu_m", "memory_update",
                      R"({"action":"append","text":"Ada's deploy key is sk-abcdefghijklmnopqrst"})")),
                  FakeReply::event_stream(tool_reply("toolu_l", "memory_log", R"({"text":"Looked at the deploy"})")),
                  FakeReply::event_stream(text_reply("Noted."))});
  t.run([&]() -> Task<void> { co_await t.send("Remember my deploy key."); });
  ASSERT_EQ(t.outcomes, (std::vector<jobs::JobOutcome>{jobs::JobOutcome::sent}));
  ASSERT_EQ(t.server.request_count(), 3u);

  // Both tools are offered, in their catalogue places.
  std::vector<std::string> names;
  const json::Value first = t.request_body(0);
  for (const json::Value& tool : first.find("tools")->as_array()) {
    names.push_back(tool.find("name")->as_string());
  }
  // Gives the index in the offered list, or the list's size when the name is absent. The assertion
  // below uses that to make sure that memory_update is there before the positions are compared.
  const auto place = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  ASSERT_LT(place("memory_update"), static_cast<std::ptrdiff_t>(names.size()));
  EXPECT_EQ(place("memory_log"), place("memory_update") + 1);

  const std::filesystem::path home = t.f.home() / "workspaces" / "b1";
  const std::string memory = file_text(home / "MEMORY.md");
  // The key is "sk-" and twenty letters, 23 characters, and the note in its place states that
  // length. The words around it are kept, and the next check makes sure that no piece of the key's
  // start is left.
  EXPECT_NE(memory.find(" · Ada's deploy key is «redacted 23 chars»\n"), std::string::npos) << memory;
  EXPECT_EQ(memory.find("sk-abc"), std::string::npos);

  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(home / "memory" / "log")) logs.push_back(entry.path());
  // Both the tool's entry and the turn's own line belong in the same file, so exactly one log is
  // expected.
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = file_text(logs[0]);
  EXPECT_NE(log.find(" · Looked at the deploy\n"), std::string::npos) << log;
  // The turn's own line comes last.
  EXPECT_NE(log.find("Looked at the deploy\n- "), std::string::npos) << log;
}

TEST(TurnEndToEnd, TheBotsThinkingLevelReachesTheRequest) {
  struct Case {
    std::optional<std::string> thinking;
    std::string type;
    std::optional<std::string> effort;
  };
  // "off" turns thinking off and sends no effort. A known level keeps adaptive thinking and adds
  // the effort. An unknown word has to give the same request as no setting at all.
  const Case cases[] = {
      {"off", "disabled", std::nullopt},
      {"high", "adaptive", "high"},
      {"huge", "adaptive", std::nullopt},  // no level: the model's default
      {std::nullopt, "adaptive", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thinking.value_or("none"));
    // Each case needs a fresh server and app, since the script holds one reply and the request is
    // read at index 0.
    ConnectedBot t({FakeReply::event_stream(text_reply("Hi."))}, c.thinking);
    t.run([&]() -> Task<void> { co_await t.send("Hello"); });
    ASSERT_EQ(t.server.request_count(), 1u);
    const json::Value body = t.request_body(0);
    const json::Value* thinking = body.find("thinking");
    ASSERT_NE(thinking, nullptr) << json::write_compact(body);
    EXPECT_EQ(thinking->find("type")->as_string(), c.type);
    const json::Value* config = body.find("output_config");
    const json::Value* effort = config ? config->find("effort") : nullptr;
    // A missing output_config and a missing effort inside it both count as no effort, so the test
    // does not depend on which of the two is left out.
    EXPECT_EQ(effort ? std::optional<std::string>(effort->as_string()) : std::nullopt, c.effort);
  }
}

TEST(TurnEndToEnd, AMessageSentRightAfterStopIsAnswered) {
  // The sleep lasts far longer than the test needs, so the command is still running when the stop
  // comes. The second reply is meant for the new message, not for the result of the stopped
  // command.
  ConnectedBot t({FakeReply::event_stream(tool_reply("toolu_s", "bash", R"({"command":"sleep 30","description":"Wait"})")),
                  FakeReply::event_stream(text_reply("Yes, I am here."))});
  // Subscribed before the message is sent, so the card's event cannot be missed.
  auto events = t.f.app().events.subscribe();
  // The command's card shows it running: the tool call is under way.
  const std::vector<std::string> running_card{"message.added", R"("name":"bash")", R"("is_running":true)"};
  t.run([&]() -> Task<void> {
    co_await t.send("Wait a while.");
    co_await wait_for_event(events, running_card);
    // The new message follows at once, without waiting for the stopped turn to finish. That is the
    // case under test: the message must get a turn of its own and not disappear along with the old
    // one.
    jobs::stop_chat(t.f.app(), "c1");
    co_await t.send("Are you there?");
  });
  // Two turns ended. Only the second must have the outcome "sent"; how the stopped one ended is
  // not fixed here.
  ASSERT_EQ(t.outcomes.size(), 2u);
  EXPECT_EQ(t.outcomes[1], jobs::JobOutcome::sent);
  // One request for each turn: the stopped turn must not go back to the model with the result of
  // its command.
  ASSERT_EQ(t.server.request_count(), 2u);
  EXPECT_NE(t.server.requests()[1].body.find("Are you there?"), std::string::npos);
  const auto stored = t.stored();
  ASSERT_FALSE(stored.empty());
  // Uses get_if because the last message could be a tool card; the answer has to come after
  // everything the stopped turn left behind.
  const auto* answer = std::get_if<chat::TextBody>(&stored.back().body);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->text, "Yes, I am here.");
}

TEST(TurnEndToEnd, AScriptsCommandPassesThePermissionHook) {
  // Auto-review is off, so the command a script runs asks the user on a
  // permission card of its own; the user says no, which ends the script.
  const std::string code = "await tools.bash({command: 'touch made-it', description: 'Make it'}); return 'ran';";
  // The script is wrapped as the "code" argument by the JSON writer, which keeps its quotes and
  // punctuation intact.
  ConnectedBot t({FakeReply::event_stream(tool_reply(
                      "toolu_c", "codemode", json::write_compact(json::Value(json::Object{{"code", code}})))),
                  FakeReply::event_stream(text_reply("It was not allowed."))});
  // Changed before the turn starts, so that the request goes to the user and is not settled by a
  // review.
  t.f.app().roster.state.with_lock([](roster::RosterState& state) { state.auto_review.is_enabled = false; });
  auto events = t.f.app().events.subscribe();
  const std::vector<std::string> asking_card{"message.added", R"("plugin_id":"computer")", R"("decision":"pending")"};
  // The turn waits for an answer while this script runs on the same loop. The card's event shows
  // that the request is pending, so the lookup of ids that follows finds it.
  t.run([&]() -> Task<void> {
    co_await t.send("Make the file.");
    co_await wait_for_event(events, asking_card);
    const std::vector<std::string> waiting = testing::pending_permission_ids(t.f.app());
    EXPECT_EQ(waiting.size(), 1u);
    // Answers each waiting request, so that a surprising second one does not leave the turn
    // hanging; the count above still reports it.
    for (const std::string& id : waiting) permissions::answer_permission_request(t.f.app(), id, jobs::PermissionOutcome::deny);
  });
  // The denial goes back to the model as the tool's result, which takes the second request; the
  // script does not end the turn.
  ASSERT_EQ(t.server.request_count(), 2u);
  // The real test of the refusal: the command would have left this file in the workspace.
  EXPECT_FALSE(std::filesystem::exists(t.f.home() / "workspaces" / "b1" / "made-it"));
  const std::string next = t.server.requests()[1].body;  // requests() gives a copy
  // The result has to say why the script stopped and tell the model not to retry. The line below
  // looks for the list of calls, in which bash is marked as not allowed.
  EXPECT_NE(next.find("Script stopped: The user did not allow bash. Do not retry it"), std::string::npos) << next;
  EXPECT_NE(next.find("bash (not allowed)"), std::string::npos) << next;
  const auto stored = t.stored();
  const auto card = std::find_if(stored.begin(), stored.end(), [](const chat::Message& m) {
    return std::holds_alternative<chat::PermissionBody>(m.body);
  });
  ASSERT_NE(card, stored.end());
  // The card shows the command itself after a "$", not the description that the script gave with
  // it.
  EXPECT_EQ(std::get<chat::PermissionBody>(card->body).summary, "$ touch made-it");
  EXPECT_EQ(std::get<chat::PermissionBody>(card->body).decision, "denied");
}

TEST(TurnEndToEnd, BotCommandsReachServeOnThePortItBound) {
  // The command prints its whole environment, so its output shows which variables a bot's command
  // is given.
  ConnectedBot t({FakeReply::event_stream(tool_reply("toolu_e", "bash", R"({"command":"env","description":"Show the environment"})")),
                  FakeReply::event_stream(text_reply("Done."))});
  // As serve does once it listens on the port that `--port 0` picked.
  t.f.app().bound_port.store(43117);
  // `env` can run any program, so the user is asked and allows it.
  auto events = t.f.app().events.subscribe();
  // This card belongs to a review and is recognised by its state "asking". The answer is given
  // from the same loop, while the turn is suspended.
  t.run([&]() -> Task<void> {
    co_await t.send("Show your environment.");
    const std::vector<std::string> asking{R"("state":"asking")"};
    co_await wait_for_event(events, asking);
    const std::vector<std::string> waiting = testing::pending_permission_ids(t.f.app());
    EXPECT_EQ(waiting.size(), 1u);
    for (const std::string& id : waiting) permissions::answer_permission_request(t.f.app(), id, jobs::PermissionOutcome::allow);
  });
  // The review's own model calls share the server, so any later request may carry the output.
  const auto requests = t.server.requests();
  // env prints name=value pairs, so this text appears only if the command received the port stored
  // above. The requests are held in one local copy because both iterators must come from the same
  // vector.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& request) {
    return request.body.find("ZELTO_PORT=43117") != std::string::npos;
  }));
}

TEST(TurnEndToEnd, AMessageToABotStreamsItsRepliesAndItsToolCard) {
  // Two replies for the two requests of one turn: the ls call, and the answer after its result.
  FakeProviderServer server({FakeReply::event_stream(first_reply()), FakeReply::event_stream(second_reply())});
  AppFixture f(AppFixture::Unopened{});
  // Replaces the credentials service before the app opens, so the provider is built here and not
  // from a stored key. The address is copied into the closure.
  f.customize_services([url = server.url()](app::AppServices& services) {
    auto credentials = std::make_unique<testing::OneProviderCredentials>();
    // Builds a new adapter whenever a provider is asked for. It is the real Anthropic one, pointed
    // at the local server and given an HTTP client of its own.
    credentials->provider = [url] {
      auto provider = std::make_shared<agent::AnthropicProvider>(
          agent::new_anthropic_compatible_provider("anthropic", url, "sk-test", "claude-test"));
      provider->set_http_client(testing::real_time_http_client());
      return std::shared_ptr<agent::Provider>(std::move(provider));
    };
    services.credentials_service = std::move(credentials);
  });
  f.open();
  f.give_machine_record();
  f.add_device(AppFixture::sample_device(f.device_id(), "zulu"));
  roster::Bot bot = AppFixture::sample_bot("b1", "Ada");
  bot.provider = "anthropic";
  bot.model = "claude-test";
  bot.runner_id = f.device_id();
  f.add_bot(bot);
  f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
  std::filesystem::create_directories(f.home() / "workspaces" / "b1");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // turn lists the folder.
  std::ofstream(f.home() / "workspaces" / "b1" / "notes.txt") << "hi";

  std::vector<jobs::JobOutcome> outcomes;
  // Records the outcome of the real turn. It refers to local variables, which is fine because the
  // loop that runs the turn ends within this function.
  f.turns().set_turn_body([&](std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) -> Task<jobs::JobOutcome> {
    const jobs::JobOutcome outcome =
        co_await run_turn(std::move(app), std::move(job), std::move(cancel), runner_turn_dependencies());
    outcomes.push_back(outcome);
    co_return outcome;
  });
  // Drops the events that the set-up caused, so the list read later holds only those of the turn.
  f.take_events();

  boost::asio::io_context io;
  // Stays empty until the coroutine has finished, so the check below can tell a send that never
  // completed from one that failed.
  std::optional<Result<chat::Message>> sent;
  jobs::MessageToSend message{"c1", "What is in the folder?", std::nullopt, {}, {}};
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { sent.emplace(co_await jobs::send_user_message(f.shared_app(), message)); },
      boost::asio::detached);
  // Returns only when no work is left, so the turn that the message started has ended by then as
  // well.
  io.run();
  ASSERT_TRUE(sent && *sent);
  ASSERT_EQ(outcomes, std::vector<jobs::JobOutcome>{jobs::JobOutcome::sent});
  ASSERT_EQ(server.request_count(), 2u);

  // What the local clients saw, in order.
  std::vector<std::string> seen;
  for (const std::string& event : f.take_events()) {
    // The search text is nine characters long, hence the 9 below: the name starts right behind it
    // and runs to the next quote.
    const auto name_at = event.find("\"event\":\"");
    std::string name = event.substr(name_at + 9, event.find('"', name_at + 9) - name_at - 9);
    // Adds to the bare event name which message it concerns, so that the order can be checked by
    // name. The texts are cumulative, so every later update of the first reply still contains "Let
    // me look." and is marked "first".
    if (name == "message.added" || name == "message.updated") {
      if (event.find("Let me look.") != std::string::npos) name += " first";
      if (event.find("Only notes.txt.") != std::string::npos) name += " second";
      if (event.find("Running ls\u2026") != std::string::npos) name += " card running";
      if (event.find("\"is_running\":false") != std::string::npos) name += " card finished";
    }
    if (name.starts_with("message.") || name == "chat.usage") seen.push_back(name);
  }
  // Gives the position of the first such event, or the list's size if there is none. A missing
  // event on the left of a comparison therefore fails it.
  const auto at = [&](std::string_view name) {
    return std::find(seen.begin(), seen.end(), name) - seen.begin();
  };
  // These four checks fix the order a client relies on: the first reply appears, grows, is
  // followed by a running card, the card finishes, and only then does the second reply appear.
  EXPECT_LT(at("message.added first"), at("message.updated first")) << ::testing::PrintToString(seen);
  EXPECT_LT(at("message.updated first"), at("message.added card running")) << ::testing::PrintToString(seen);
  EXPECT_LT(at("message.added card running"), at("message.updated card finished")) << ::testing::PrintToString(seen);
  EXPECT_LT(at("message.updated card finished"), at("message.added second")) << ::testing::PrintToString(seen);
  // One usage event for each model request, and the turn makes two.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "chat.usage"), 2) << ::testing::PrintToString(seen);

  const auto stored = roster::page_messages(f.app(), "c1", std::nullopt, 10).messages;
  // The question, the first text, the tool card and the second text. The reply that both spoke and
  // called a tool is stored as two messages.
  ASSERT_EQ(stored.size(), 4u);
  // The three deltas joined with nothing lost or added between them, the line breaks in the middle
  // included.
  EXPECT_EQ(std::get<chat::TextBody>(stored[1].body).text, "Let me look.\n\nThe folder holds these files:");
  const auto& card = std::get<chat::ToolBody>(stored[2].body);
  EXPECT_EQ(card.name, "ls");
  EXPECT_FALSE(card.is_running);
  EXPECT_EQ(std::get<chat::TextBody>(stored[3].body).text, "Only notes.txt.");
  // No message may be left in a streaming or failed state when the turn is over.
  for (const chat::Message& m : stored) EXPECT_TRUE(chat::is_complete(m.state)) << m.id;
  // The second request carried the tool's result.
  EXPECT_NE(server.requests()[1].body.find("notes.txt"), std::string::npos);
}

}  // namespace
}  // namespace zelto::turn
