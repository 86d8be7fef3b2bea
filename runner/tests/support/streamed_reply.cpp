/*
 * Builds an assistant message piece by piece and reports every step to the sink. The methods share
 * partial_: text, thinking and tool call pieces are added to it before the event goes out, so the
 * update already shows the piece it announces. Call start first, since it resets partial_, and end
 * last, since it sends the finished message.
 */
#include "runner/tests/support/streamed_reply.hpp"

#include <utility>
#include <variant>

namespace zelto::testing {

namespace ae = agent::agent_event;
namespace se = agent::assistant_event;

void StreamedReply::start() {
  partial_ = agent::AssistantMessage{};
  partial_.provider = "anthropic";
  partial_.model = "test-model";
  sink_(ae::MessageStart{partial_});
}

void StreamedReply::update(agent::AssistantEvent event) { sink_(ae::MessageUpdate{partial_, std::move(event)}); }

void StreamedReply::new_text_part() {
  partial_.content.emplace_back(agent::TextPart{});
  // The index names the part just added, so the first part of a reply gets 0.
  update(se::TextStart{partial_.content.size() - 1});
}

void StreamedReply::text(std::string_view delta) {
  // The empty check must come first, because back() needs an element. Two text calls in a row
  // share one part, but text, tool_call, text makes three, with the last text at index 2.
  if (partial_.content.empty() || !std::holds_alternative<agent::TextPart>(partial_.content.back())) {
    new_text_part();
  }
  std::get<agent::TextPart>(partial_.content.back()).text.append(delta);
  update(se::TextDelta{partial_.content.size() - 1, agent::SharedText(delta)});
}

// Every call makes a new part that holds its whole text at once, and no delta event follows.
void StreamedReply::thinking(std::string_view delta) {
  partial_.content.emplace_back(agent::ThinkingPart{agent::SharedText(delta), std::nullopt});
  update(se::ThinkingStart{partial_.content.size() - 1});
}

void StreamedReply::tool_call(std::string_view id, std::string_view name) {
  partial_.content.emplace_back(agent::ToolCall{agent::SharedText(id), agent::SharedText(name)});
  update(se::ToolCallStart{partial_.content.size() - 1, agent::SharedText(id), agent::SharedText(name)});
}

// Server tools add nothing to the message content; the update carries the reply as it stood.
void StreamedReply::server_tool_start(std::string_view id, std::string_view name, std::string_view detail) {
  update(se::ServerToolStart{agent::SharedText(id), agent::SharedText(name), agent::SharedText(detail)});
}

void StreamedReply::server_tool_end(std::string_view id, std::string_view name, std::string_view detail,
                                    std::string_view summary) {
  update(se::ServerToolEnd{agent::SharedText(id), agent::SharedText(name), agent::SharedText(detail),
                           agent::SharedText(summary)});
}

void StreamedReply::end(agent::StopReason reason, agent::Usage usage, std::optional<std::string> error) {
  partial_.stop_reason = reason;
  partial_.usage = usage;
  if (error) partial_.error_message = agent::SharedText(*error);
  sink_(ae::MessageEnd{partial_});
}

}  // namespace zelto::testing
