/*
 * Checks a provider that answers from a prepared list of replies, one per call in order, and
 * records the requests, tokens and payloads it was given. A test starts a stream, drains it to its
 * end and then looks at the records. The other two tests fix what a reader sees when the token is
 * cancelled and when replies are held back. Everything runs on one TestLoop, so the test decides
 * when waiting work moves on.
 */
#include "agent/tests/support/scripted_provider.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {
namespace {

using namespace agent;

// Builds the same events for the same text, so a test can call it once for the script and again
// for the expected value.
std::vector<AssistantEvent> text_reply(std::string_view text) {
  return {assistant_event::Start{}, assistant_event::TextStart{0}, assistant_event::TextDelta{0, SharedText(text)},
          assistant_event::TextEnd{0}, assistant_event::Done{StopReason::Stop, Usage{}}};
}

// Runs the loop itself until the stream yields nothing. On a held stream it would wait, so release
// or cancel first.
std::vector<AssistantEvent> drain(TestLoop& loop, AssistantEventStream& stream) {
  std::vector<AssistantEvent> events;
  while (auto event = loop.run(stream.next())) events.push_back(std::move(*event));
  return events;
}

// The message count shows up in the recorded payload, so different counts tell the calls apart.
StreamRequest request(std::size_t messages) {
  StreamRequest r;
  for (std::size_t i = 0; i < messages; ++i) r.messages.push_back(user_text_message("hi", system_clock()));
  return r;
}

const AssistantEvent kAborted = assistant_event::Error{StreamErrorReason::Aborted, "Request aborted"};

class FixedKeyHooks : public RequestHooks {
 public:
  Task<std::optional<std::string>> api_key() override { co_return "from-hooks"; }
  // Changes the body in place; the recorded payload is the one after this change, hence
  // "temperature" in the second call only.
  void on_payload(json::Value& body) override { body["temperature"] = json::Value(0); }
};

TEST(ScriptedProvider, AnswersEachCallFromItsScriptAndRecordsIt) {
  TestLoop loop;
  ScriptedProvider provider({text_reply("one"), text_reply("two")});
  CancellationToken first_token, second_token;
  auto first = loop.run(provider.stream(request(1), first_token));
  EXPECT_TRUE(drain(loop, first) == text_reply("one"));

  StreamRequest with_hooks = request(2);
  with_hooks.options.hooks = std::make_shared<FixedKeyHooks>();
  auto second = loop.run(provider.stream(with_hooks, second_token));
  EXPECT_TRUE(drain(loop, second) == text_reply("two"));

  // One call more than there are scripts: it ends in an Error event, but is still recorded like
  // the others.
  auto third = loop.run(provider.stream(request(0), CancellationToken()));
  const std::vector<AssistantEvent> unscripted{
      assistant_event::Error{StreamErrorReason::Error, "No scripted reply"}};
  EXPECT_TRUE(drain(loop, third) == unscripted);

  const auto calls = provider.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request.messages.size(), 1u);
  EXPECT_EQ(calls[1].request.messages.size(), 2u);
  second_token.cancel();
  EXPECT_TRUE(calls[1].token.is_cancelled());  // the same token, not a copy of its state
  EXPECT_FALSE(calls[0].token.is_cancelled());

  const auto payloads = provider.payloads();
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0].api_key, "scripted-key");
  EXPECT_EQ(json::write_compact(payloads[0].body), "{\"messages\":1}");
  EXPECT_EQ(payloads[1].api_key, "from-hooks");
  EXPECT_EQ(json::write_compact(payloads[1].body), "{\"messages\":2,\"temperature\":0}");
}

TEST(ScriptedProvider, ACancelledTokenEndsTheReplyAsAborted) {
  TestLoop loop;
  ScriptedProvider provider({text_reply("never")});
  CancellationToken token;
  token.cancel();
  auto stream = loop.run(provider.stream(request(1), token));
  // Cancelled before the call, so the reply is the abort alone, without even a Start.
  EXPECT_TRUE(drain(loop, stream) == std::vector<AssistantEvent>{kAborted});
}

TEST(ScriptedProvider, TheHoldGateKeepsRepliesUntilReleased) {
  TestLoop loop;
  ScriptedProvider provider({text_reply("held"), text_reply("cancelled")}, ScriptedProvider::Settings{.held = true});
  auto held = loop.run(provider.stream(request(1), CancellationToken()));
  CancellationToken token;
  auto cancelled = loop.run(provider.stream(request(1), token));
  // Lets both calls go as far as they can; they are counted although the gate still holds their
  // replies.
  loop.run_until_idle();
  EXPECT_EQ(provider.call_count(), 2u);

  // Puts a reader in a pending wait on the held stream, so that release() has to wake it.
  auto next = spawn(loop.executor(), held.next());
  loop.run_until_idle();
  // Cancelling gets past the closed gate, but only for the stream with this token; the other
  // reader keeps waiting.
  token.cancel();
  EXPECT_TRUE(drain(loop, cancelled) == std::vector<AssistantEvent>{kAborted});

  provider.release();
  auto first = loop.run(next.join());
  ASSERT_TRUE(first.has_value());
  std::vector<AssistantEvent> events{std::move(*first)};
  // The spawned reader already took the first event, so the rest is appended to it to compare the
  // whole reply.
  for (auto& event : drain(loop, held)) events.push_back(std::move(event));
  EXPECT_TRUE(events == text_reply("held"));

  provider.hold();
  ScriptedProvider::Settings defaults;
  EXPECT_FALSE(defaults.held);
}

}  // namespace
}  // namespace zelto::testing
