// The C++ side of the Messages SDK check. For one recorded stream it serves
// the body from the fake server twice: first to the Messages provider, whose
// events the message assembler folds into a message (printed as one JSON
// line), then to whoever asks next (the SDK, run by sdk_check.py); it prints
// the server's URL and keeps serving until standard input closes.
//
//   sdk_check_driver CASE
#include <iostream>
#include <string>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/messages/message_assembler.hpp"
#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "agent/tests/support/sse_fixtures.hpp"

namespace {

using namespace zelto;
using namespace zelto::agent;

const char* stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::Stop: return "end_turn";
    case StopReason::Length: return "max_tokens";
    case StopReason::ToolUse: return "tool_use";
    case StopReason::Error: return "error";
    case StopReason::Aborted: return "aborted";
  }
  return "?";
}

// The fields both sides can tell: blocks, stop reason, token counts.
json::Value summary(const AssistantMessage& message) {
  json::Array content;
  for (const auto& part : message.content) {
    json::Object block;
    if (const auto* text = std::get_if<TextPart>(&part)) {
      block.set("type", "text");
      block.set("text", json::Value(text->text.view()));
    } else if (const auto* thinking = std::get_if<ThinkingPart>(&part)) {
      block.set("type", "thinking");
      block.set("thinking", json::Value(thinking->thinking.view()));
      block.set("signature", json::Value(thinking->signature ? thinking->signature->view() : std::string_view()));
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      block.set("type", "tool_use");
      block.set("id", json::Value(call->id.view()));
      block.set("name", json::Value(call->name.view()));
      block.set("input", call->arguments.get());
    } else {
      block.set("type", "server_block");
    }
    content.push_back(std::move(block));
  }
  json::Object usage;
  usage.set("input_tokens", message.usage.input);
  usage.set("output_tokens", message.usage.output);
  usage.set("cache_read_input_tokens", message.usage.cache_read);
  usage.set("cache_creation_input_tokens", message.usage.cache_write);
  json::Object out;
  out.set("content", std::move(content));
  out.set("stop_reason", stop_reason_name(message.stop_reason));
  out.set("usage", std::move(usage));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sdk_check_driver CASE\n";
    return 2;
  }
  std::string body;
  for (const auto& fixture : testing::load_sse_fixtures("anthropic"))
    if (fixture.name == argv[1]) body = fixture.body;
  if (body.empty()) {
    std::cerr << "no recorded stream named " << argv[1] << "\n";
    return 2;
  }
  testing::FakeProviderServer server({testing::FakeReply::event_stream({body}), testing::FakeReply::event_stream({body})});
  Runtime runtime(Runtime::Options{.worker_threads = 1});
  auto provider = new_anthropic_compatible_provider("anthropic", server.url(), "sk-test", "claude-opus-5");
  const auto events = runtime.block_on(testing::collect_events(provider, testing::user_request("hi")));
  MessageAssembler assembler("anthropic", "claude-opus-5", system_clock());
  for (const auto& event : events) assembler.apply(event);
  std::cout << json::write_compact(summary(std::move(assembler).finish(false))) << "\n" << server.url() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
