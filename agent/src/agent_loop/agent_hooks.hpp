// The hooks through which a caller puts its own behaviour into a run of the
// agent loop, with the records they take and answer.
//
// One hooks object serves the run, its tool phase and the nested tool calls
// of its tools; in a reply whose calls run together several calls may be
// inside a hook at once, so implementations must allow concurrent calls.
// Every operation has a default, the answer NoHooks gives; a caller
// overrides only what it needs.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/src/agent_loop/agent_context.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/shared_json.hpp"
#include "agent/src/messages/tool_result.hpp"
#include "agent/src/providers/provider.hpp"

namespace zelto::agent {

// What before_tool_call sees of one call; every field is borrowed for the
// duration of the hook.
struct BeforeToolCallContext {
  const AssistantMessage& assistant_message;  // the reply that holds the call
  const ToolCall& tool_call;                  // its arguments as the model sent them
  const json::Value& arguments;               // prepared and validated
  const AgentContext& context;
  const CancellationToken& cancel;
  // The call whose tool invoked this one; null for a call of the model.
  const ToolCall* parent_call = nullptr;
};

// No answer at all means no objection.
struct BeforeToolCallAnswer {
  std::optional<std::string> reason;
  // Replaces the prepared arguments (unvalidated) when the call is not
  // blocked.
  std::optional<json::Value> arguments;
  bool block = false;
  // Copied into a blocked call's result.
  bool terminate = false;
};

// What after_tool_call sees of a call that ran; borrowed for the hook.
struct AfterToolCallContext {
  const AssistantMessage& assistant_message;
  const ToolCall& tool_call;      // as the model (or the calling tool) sent it
  const json::Value& arguments;   // what the tool received
  const ToolResult& result;
  const AgentContext& context;
  const ToolCall* parent_call = nullptr;
  bool is_error = false;  // the error flag the call's result message will take
};

// Each present field replaces its counterpart; `is_error` replaces the
// outcome's flag, never the result's own.
struct AfterToolCallAnswer {
  std::optional<std::vector<ContentPart>> content;
  std::optional<SharedJson> details;
  std::optional<SharedJson> structured;
  std::optional<bool> is_error;
  std::optional<bool> terminate;
};

// A turn as stop_after_turn and prepare_next_turn see it; borrowed, read
// only.
struct TurnView {
  const AssistantMessage& message;
  std::span<const ToolResultMessage> tool_results;
  const AgentContext& context;
  std::span<const AgentMessage> new_messages;
};

// What prepare_next_turn may change before the next request.
struct TurnUpdate {
  // Replaces the run's whole context.
  std::optional<AgentContext> context;
  // Replaces the provider for this and every later turn; null keeps it.
  std::shared_ptr<const Provider> provider;
};

class AgentHooks {
 public:
  virtual ~AgentHooks() = default;

  // The messages to send, from a copy of the context's messages. Default:
  // the list as given.
  virtual Task<std::vector<AgentMessage>> transform_messages(std::vector<AgentMessage> messages,
                                                             CancellationToken cancel);
  // The provider's view of the messages: user, assistant and tool-result
  // messages only. Default: copies of those, custom messages left out.
  virtual std::vector<AgentMessage> convert_messages(std::span<const AgentMessage> messages);
  // Whether convert_messages turns each message into its own results
  // without looking at its neighbours: a request is then converted once,
  // message by message, and the places of its cache points counted on the
  // way, instead of converting the messages up to each point again.
  // Default: false.
  virtual bool converts_each_message_alone() const;
  // Messages to inject before the next reply. Default: none.
  virtual Task<std::vector<AgentMessage>> steering_messages();
  // Messages that start another turn when the run would end. Default: none.
  virtual Task<std::vector<AgentMessage>> follow_up_messages();
  // Default: no answer.
  virtual Task<std::optional<BeforeToolCallAnswer>> before_tool_call(BeforeToolCallContext context);
  // Default: no answer.
  virtual Task<std::optional<AfterToolCallAnswer>> after_tool_call(AfterToolCallContext context);
  // True ends the run after this turn. Default: false.
  virtual Task<bool> stop_after_turn(TurnView turn);
  // Runs at the top of every turn but the first. Default: no update.
  virtual Task<std::optional<TurnUpdate>> prepare_next_turn(TurnView previous_turn);
};

// Every default answer, and nothing else.
class NoHooks final : public AgentHooks {};

// The default conversion: copies of the user, assistant and tool-result
// messages, in order.
std::vector<AgentMessage> provider_messages(std::span<const AgentMessage> messages);

}  // namespace zelto::agent
