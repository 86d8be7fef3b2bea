// Plays one assistant reply as the agent loop reports it: MessageStart,
// a MessageUpdate with the whole reply so far after every piece, and
// MessageEnd, each handed to `sink`.
//
//   StreamedReply reply(sink);
//   reply.start();
//   reply.text("Hello\n\n");
//   reply.end();
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/src/messages/agent_event.hpp"

namespace zelto::testing {

class StreamedReply {
 public:
  using Sink = std::function<void(const agent::AgentEvent&)>;
  explicit StreamedReply(Sink sink) : sink_(std::move(sink)) {}

  void start();
  // Appends to the last text part, beginning one when the last part is not text.
  void text(std::string_view delta);
  // Begins a new text part even after a text part.
  void new_text_part();
  void thinking(std::string_view delta);
  void tool_call(std::string_view id, std::string_view name);
  void server_tool_start(std::string_view id, std::string_view name, std::string_view detail);
  void server_tool_end(std::string_view id, std::string_view name, std::string_view detail,
                       std::string_view summary);
  void end(agent::StopReason reason = agent::StopReason::Stop, agent::Usage usage = {},
           std::optional<std::string> error = std::nullopt);

  const agent::AssistantMessage& message() const { return partial_; }

 private:
  void update(agent::AssistantEvent event);

  Sink sink_;
  agent::AssistantMessage partial_;
};

}  // namespace zelto::testing
