/*
 * Checks how a provider request is started and how its events travel back. The body is built and
 * shown to the hooks, the key is settled, and the stream is returned before the request task runs;
 * the task then sends events through a bounded channel that the stream reads. The helpers record
 * each step in a shared list and keep the stream and the task's results in a shared Started. A
 * cancellation token named go acts as a starting gate, so a test decides when the sending begins.
 */
#include "agent/src/request/provider_stream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using Steps = std::shared_ptr<std::vector<std::string>>;

class RecordingHooks : public RequestHooks {
 public:
  explicit RecordingHooks(Steps steps) : steps_(std::move(steps)) {}
  Task<std::optional<std::string>> api_key() override {
    steps_->push_back("api_key");
    co_return "hook-key";
  }
  // Changes the body in place. The added field must turn up in the body that the task receives.
  void on_payload(json::Value& body) override {
    steps_->push_back("on_payload");
    body["temperature"] = json::Value(0);
  }

 private:
  Steps steps_;
};

assistant_event::TextDelta delta(int i) { return {0, SharedText(std::to_string(i))}; }

struct Started {
  std::optional<AssistantEventStream> stream;
  // What the task was given, without the sender (a copy would keep the
  // stream open).
  struct Seen {
    std::string url;
    json::Value body;
    std::string api_key;
    RequestOptions options;
  };
  std::optional<Seen> request;
  std::size_t sent = 0;                    // sends that succeeded
  // Empty until a first send has finished, which tells "never tried" apart from "tried and
  // failed".
  std::optional<Status> last_send;
};

// A request task that sends `count` deltas once `go` is cancelled, recording
// each step.
RequestTask recording_task(Steps steps, std::shared_ptr<Started> started, int count, CancellationToken go) {
  // The outer lambda is no coroutine: it passes its captures as arguments to an inner one that
  // captures nothing. The coroutine frame thus owns copies and does not depend on the closure,
  // which may be gone by the time the task resumes.
  return [=](ProviderRequest request) -> Task<void> {
    return [](Steps steps, std::shared_ptr<Started> started, int count, CancellationToken go,
              ProviderRequest request) -> Task<void> {
      steps->push_back("task");
      started->request = Started::Seen{request.url, request.body, request.api_key, request.options};
      // Waits here until the test opens the gate, and passes straight through if it was opened
      // beforehand.
      co_await go.cancelled();
      for (int i = 0; i < count; ++i) {
        started->last_send = co_await request.events.send(delta(i));
        // A failed send ends the task and is not counted, so last_send keeps the failure.
        if (!started->last_send->ok()) co_return;
        ++started->sent;
      }
    }(steps, started, count, go, std::move(request));
  };
}

Task<void> start(Steps steps, std::shared_ptr<Started> started, StreamRequest request, int count,
                 CancellationToken go) {
  // Named, not temporaries in the co_await: GCC 12 destroys a lambda
  // temporary of a co_await operand twice.
  BuildBody build_body = [steps](const StreamRequest& r) {
    steps->push_back("build body");
    json::Object body;
    // The number of messages is enough to recognise the body: one message gives {"messages":1}.
    body.set("messages", json::Value(r.messages.size()));
    return json::Value(std::move(body));
  };
  RequestTask task = recording_task(steps, started, count, go);
  auto stream = co_await start_provider_stream(std::move(request), CancellationToken(), "configured-key",
                                               std::move(build_body), "https://example.test/v1/messages",
                                               std::move(task));
  steps->push_back("returned");
  // The stream has to outlive this coroutine. Were it dropped here, the channel would close before
  // the test could read.
  started->stream.emplace(std::move(stream));
}

StreamRequest request_with(std::shared_ptr<RequestHooks> hooks) {
  StreamRequest request;
  request.messages.push_back(user_text_message("hi", system_clock()));
  request.options.session_id = "s";
  request.options.hooks = std::move(hooks);
  return request;
}

TEST(ProviderStream, SharedStepsRunInOrder) {
  struct Case {
    const char* name;
    bool hooks;
    std::vector<std::string> steps;
    const char* key;
    const char* body;
  } cases[] = {
      {"with hooks", true, {"build body", "on_payload", "api_key", "returned", "task"}, "hook-key",
       "{\"messages\":1,\"temperature\":0}"},
      {"without hooks", false, {"build body", "returned", "task"}, "configured-key", "{\"messages\":1}"},
  };
  for (const auto& c : cases) {
    testing::TestLoop loop;
    auto steps = std::make_shared<std::vector<std::string>>();
    auto started = std::make_shared<Started>();
    CancellationToken go;
    // The gate is open from the start, so the order of steps comes from start_provider_stream
    // alone.
    go.cancel();
    auto hooks = c.hooks ? std::make_shared<RecordingHooks>(steps) : nullptr;
    loop.run(start(steps, started, request_with(hooks), 1, go));
    loop.run_until_idle();
    // "returned" before "task": the stream came back before the task ran.
    EXPECT_EQ(*steps, c.steps) << c.name;
    ASSERT_TRUE(started->request) << c.name;
    EXPECT_EQ(started->request->url, "https://example.test/v1/messages");
    EXPECT_EQ(started->request->api_key, c.key) << c.name;
    EXPECT_EQ(started->request->options.session_id, "s");
    EXPECT_EQ(json::write_compact(started->request->body), c.body) << c.name;
  }
}

TEST(ProviderStream, EventsComeInOrderAndTheStreamEndsOnce) {
  testing::TestLoop loop;
  auto steps = std::make_shared<std::vector<std::string>>();
  auto started = std::make_shared<Started>();
  CancellationToken go;
  go.cancel();
  loop.run(start(steps, started, request_with(nullptr), 3, go));
  auto& stream = *started->stream;
  for (int i = 0; i < 3; ++i) {
    auto event = loop.run(stream.next());
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(*event == AssistantEvent(delta(i))) << i;
  }
  // The task has finished and its sender is gone, so the stream reports its end instead of waiting
  // for a fourth event.
  EXPECT_FALSE(loop.run(stream.next()).has_value());
}

TEST(ProviderStream, The65thUnreadEventWaits) {
  testing::TestLoop loop;
  auto steps = std::make_shared<std::vector<std::string>>();
  auto started = std::make_shared<Started>();
  CancellationToken go;
  go.cancel();
  loop.run(start(steps, started, request_with(nullptr), 70, go));
  loop.run_until_idle();
  // Of the 70 events, 64 fit unread. The 65th send is suspended and not yet counted.
  EXPECT_EQ(started->sent, 64u);
  auto first = loop.run(started->stream->next());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first == AssistantEvent(delta(0)));
  loop.run_until_idle();
  // Reading one event freed one place: the 65th went in, and the 66th now waits.
  EXPECT_EQ(started->sent, 65u);
  // Dropping the stream lets the blocked task end.
  started->stream.reset();
  loop.run_until_idle();
  EXPECT_EQ(started->sent, 65u);
  // The waiting 66th send came back with an error, so the task was not left suspended.
  EXPECT_FALSE(started->last_send->ok());
}

TEST(ProviderStream, DroppingTheStreamClosesTheChannel) {
  testing::TestLoop loop;
  auto steps = std::make_shared<std::vector<std::string>>();
  auto started = std::make_shared<Started>();
  CancellationToken go;
  loop.run(start(steps, started, request_with(nullptr), 2, go));
  // Lets the task reach the closed gate, so the stream is dropped while no send is pending.
  loop.run_until_idle();
  started->stream.reset();
  go.cancel();
  loop.run_until_idle();
  EXPECT_EQ(started->sent, 0u);
  // A recorded send shows that the task went on after the stream was dropped and learned of it
  // from its first send. It then stopped without trying the second.
  ASSERT_TRUE(started->last_send.has_value());
  ASSERT_FALSE(started->last_send->ok());
  EXPECT_EQ(started->last_send->error().message(), kChannelClosed);
}

}  // namespace
}  // namespace zelto::agent
