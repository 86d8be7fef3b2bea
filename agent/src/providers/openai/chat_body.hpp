// The JSON body of a chat-completions request: the conversation as chat
// messages, the tools, the reasoning effort and the stream options. Objects
// are written with their keys in byte order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/providers/openai/openai_compat_provider.hpp"
#include "agent/src/request/stream_request.hpp"

namespace zelto::agent {

// Pure; never fails. The messages pass through the request transform first,
// with no tool-call id normaliser: ids go out as they were made. The request's
// cache points are not used.
json::Value build_chat_completions_body(const OpenAiCompatProvider& provider, const StreamRequest& request);

// The transformed conversation as chat messages. Consecutive tool results
// form one run: their images follow the run's tool messages in one user
// message, each group under its caption; nothing merges across runs.
json::Array convert_chat_messages(std::span<const AgentMessage> messages);

// What the thinking level asks of a chat-completions model: a
// "reasoning_effort", or "thinking": {"type": "disabled"}, or nothing.
struct ChatThinking {
  std::optional<std::string_view> effort;
  bool disabled = false;
  friend bool operator==(const ChatThinking&, const ChatThinking&) = default;
};

// With a catalog model the level is first fitted to the model's levels
// (none listed: nothing); without one, off asks nothing and xhigh and max
// ask "high".
ChatThinking chat_thinking(std::optional<models::ThinkingLevel> level, const models::RawModel* model);

}  // namespace zelto::agent
