// The in-process agent: a conversation with its settings, a picture of the
// run in progress built from the run's events, and the steering and
// follow-up queues that feed a running agent from outside.
//
//   Agent agent(AgentOptions(provider));
//   AgentHandle handle = agent.handle();      // for other tasks: steer, abort
//   AgentOutcome added = co_await agent.prompt(std::string("Fix the build"));
//
// The owner has the Agent to itself; other tasks reach it only through an
// AgentHandle.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent/agent_handle.hpp"
#include "agent/src/agent/message_queue.hpp"
#include "agent/src/agent/prompt_input.hpp"
#include "agent/src/agent_loop/agent_hooks.hpp"
#include "agent/src/agent_loop/run_outcome.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_event.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/request/request_options.hpp"
#include "agent/src/retry/retry_policy.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::agent {

enum class AgentError : std::uint8_t {
  // "Agent is already processing a prompt. Use steer() or follow_up() to
  // queue messages, or wait for completion."
  AlreadyRunning,
  NoMessages,              // "No messages to continue from"
  LastMessageIsAssistant,  // "Cannot continue from message role: assistant"
};

std::string_view text_of(AgentError error);

using AgentOutcome = RunOutcome<AgentError>;

struct AgentOptions {
  std::optional<RetryPolicy> retry;
  SharedText system_prompt;
  std::vector<std::shared_ptr<const Tool>> tools;
  std::vector<AgentMessage> messages;
  RequestOptions request_options;
  std::shared_ptr<const Provider> provider;
  std::shared_ptr<AgentHooks> hooks;
  QueueMode steering_mode = QueueMode::OneAtATime;
  QueueMode follow_up_mode = QueueMode::OneAtATime;
  bool parallel_tool_calls = true;

  // No retry policy, no system prompt, tools or messages, default request
  // options, a new NoHooks, one message per take, parallel tool calls.
  explicit AgentOptions(std::shared_ptr<const Provider> provider);
};

// Sees each event of a run after the agent has applied it.
using AgentListener = std::function<void(const AgentEvent&)>;

class Agent {
 public:
  explicit Agent(AgentOptions options);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  AgentHandle handle() const { return AgentHandle(queues_, abort_slot_); }
  bool is_running() const { return abort_slot_->holds_token(); }
  void set_steering_mode(QueueMode mode) { queues_->steering->set_mode(mode); }
  void set_follow_up_mode(QueueMode mode) { queues_->follow_up->set_mode(mode); }

  // Runs the prompt through agent_loop to the end, applying every event in
  // order; gives the run's new messages. The run's token sits in the abort
  // slot until its AgentEnd. AlreadyRunning while a run is in progress.
  Task<AgentOutcome> prompt(PromptInput input, AgentListener listener = {});
  // Runs the conversation on as it stands. Checks in order: AlreadyRunning,
  // NoMessages, LastMessageIsAssistant.
  Task<AgentOutcome> continue_run(AgentListener listener = {});

  // Updates the picture of the run from one event.
  void apply_event(const AgentEvent& event);
  // Empties the conversation, the picture of the run and both queues; the
  // settings, the queue modes and a run in progress stay.
  void reset();

  const std::vector<AgentMessage>& messages() const { return messages_; }
  // The message being streamed, from its MessageStart to its MessageEnd.
  const std::optional<AgentMessage>& streaming_message() const { return streaming_message_; }
  // The error text of the last failed reply; a later good reply keeps it.
  const std::optional<SharedText>& error() const { return error_; }
  // Ids of the tool calls between their start and end events.
  const std::set<std::string, std::less<>>& pending_tool_calls() const { return pending_tool_calls_; }

 private:
  Task<AgentOutcome> run(std::vector<AgentMessage> prompts, AgentListener listener);

  std::optional<RetryPolicy> retry_;
  std::optional<AgentMessage> streaming_message_;
  SharedText system_prompt_;
  std::vector<std::shared_ptr<const Tool>> tools_;
  std::vector<AgentMessage> messages_;
  RequestOptions request_options_;
  std::optional<SharedText> error_;
  std::shared_ptr<const Provider> provider_;
  std::shared_ptr<AgentHooks> hooks_;
  std::shared_ptr<const AgentQueues> queues_;
  std::shared_ptr<AbortSlot> abort_slot_;
  std::set<std::string, std::less<>> pending_tool_calls_;
  bool parallel_tool_calls_;
};

}  // namespace zelto::agent
