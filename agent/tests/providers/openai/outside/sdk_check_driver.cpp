// The C++ side of the OpenAI SDK check. For one recorded stream
// ("chat_completions/NAME" or "responses/NAME") it serves the body from the
// fake server twice: first to our chat-completions or Responses provider,
// whose events the message assembler folds into a message (printed as one
// JSON line of final text, tool calls and usage), then to whoever asks next
// (the SDK, run by sdk_check.py); it prints the server's URL and keeps
// serving until standard input closes.
//
//   openai_sdk_check_driver WIRE/CASE
#include <algorithm>
#include <iostream>
#include <string>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/messages/message_assembler.hpp"
#include "agent/src/providers/openai/openai_compat_provider.hpp"
#include "agent/src/providers/responses/responses_provider.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "agent/tests/support/sse_fixtures.hpp"

namespace {

using namespace zelto;
using namespace zelto::agent;

// What both sides can tell: the text, the calls (by id) and the token counts
// as the API reported them.
json::Value summary(const AssistantMessage& message, bool responses) {
  std::string text;
  json::Array calls;
  for (const auto& part : message.content) {
    if (const auto* piece = std::get_if<TextPart>(&part)) text += piece->text.view();
    if (const auto* call = std::get_if<ToolCall>(&part)) {
      json::Object object;
      object.set("id", json::Value(call->id.view()));
      object.set("name", json::Value(call->name.view()));
      object.set("arguments", call->arguments.get());
      calls.push_back(std::move(object));
    }
  }
  // The SDK orders calls by the API's index, we by first appearance.
  std::sort(calls.begin(), calls.end(),
            [](const json::Value& a, const json::Value& b) { return a.find("id")->as_string() < b.find("id")->as_string(); });
  const Usage& u = message.usage;
  json::Object usage;
  usage.set(responses ? "input_tokens" : "prompt_tokens", u.input + u.cache_read);
  usage.set(responses ? "output_tokens" : "completion_tokens", u.output);
  usage.set("cached_tokens", u.cache_read);
  usage.set("total_tokens", u.total_tokens);
  json::Object out;
  out.set("text", json::Value(std::move(text)));
  out.set("tool_calls", std::move(calls));
  out.set("usage", std::move(usage));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc == 2 ? argv[1] : "";
  const std::size_t slash = which.find('/');
  if (slash == std::string::npos) {
    std::cerr << "usage: openai_sdk_check_driver WIRE/CASE\n";
    return 2;
  }
  const std::string wire = which.substr(0, slash);
  std::string body;
  for (const auto& fixture : testing::load_sse_fixtures(wire))
    if (fixture.name == which.substr(slash + 1)) body = fixture.body;
  if (body.empty()) {
    std::cerr << "no recorded stream named " << which << "\n";
    return 2;
  }
  testing::FakeProviderServer server({testing::FakeReply::event_stream({body}), testing::FakeReply::event_stream({body})});
  Runtime runtime(Runtime::Options{.worker_threads = 1});
  const bool responses = wire == "responses";
  std::vector<AssistantEvent> events;
  if (responses) {
    const auto provider = new_responses_provider("openai", server.url() + "/v1", "sk-test", "gpt-x");
    events = runtime.block_on(testing::collect_events(provider, testing::user_request("hi")));
  } else {
    const auto provider = new_openai_compat_provider("openai", server.url() + "/v1", "sk-test", "gpt-x");
    events = runtime.block_on(testing::collect_events(provider, testing::user_request("hi")));
  }
  MessageAssembler assembler("openai", "gpt-x", system_clock());
  for (const auto& event : events) assembler.apply(event);
  std::cout << json::write_compact(summary(std::move(assembler).finish(false), responses)) << "\n"
            << server.url() + "/v1" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
