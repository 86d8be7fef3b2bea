// The harness: the agent loop wrapped for a caller that drives a
// conversation on its own. It owns the conversation and its settings,
// queues what the caller sends while a run is active (steer, follow-up,
// next-run), runs the hooks, reports events and compacts the context when
// it is due.
//
//   Harness harness(std::move(config));
//   HarnessHandle handle = harness.handle();     // other tasks: queue, abort
//   HarnessEventReceiver events = harness.subscribe();
//   auto added = co_await harness.prompt(std::string("Fix the build"));
//
// The owner has the Harness to itself and calls one operation at a time;
// other tasks reach it only through a HarnessHandle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent/agent_handle.hpp"
#include "agent/src/agent/message_queue.hpp"
#include "agent/src/agent/prompt_input.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/harness/harness_compaction.hpp"
#include "agent/src/harness/harness_events.hpp"
#include "agent/src/harness/harness_hooks.hpp"
#include "agent/src/harness/harness_queue.hpp"
#include "agent/src/harness/prompt_templates.hpp"
#include "agent/src/harness/skills.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/providers/model_identity.hpp"
#include "agent/src/providers/provider_factory.hpp"
#include "agent/src/request/request_options.hpp"
#include "agent/src/retry/retry_policy.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::agent {

inline constexpr std::string_view kRunActive =
    "A run is active. Queue with steer(), follow_up(), or next_run(), or wait for it.";
inline constexpr std::string_view kNoMessagesToContinue = "No messages to continue from";
inline constexpr std::string_view kCannotContinueFromAssistant = "Cannot continue from message role: assistant";
inline constexpr std::string_view kNoProviderFactory = "No provider factory: give the harness one to change models";
inline constexpr std::string_view kNothingToCompact = "Nothing to compact";
// "Unknown skill {}" and "Unknown prompt template {}" with the name.
std::string unknown_skill_text(std::string_view name);
std::string unknown_template_text(std::string_view name);

struct HarnessConfig {
  std::string session_id;  // carried by the events
  SharedText system_prompt;
  std::vector<std::shared_ptr<const Tool>> tools;
  std::vector<Skill> skills;
  std::vector<PromptTemplate> templates;
  std::vector<AgentMessage> messages;
  // The names of the tools offered to the model; absent offers every tool.
  std::optional<std::vector<std::string>> active_tools;
  RequestOptions options;
  CompactionSettings compaction;
  std::shared_ptr<const Provider> provider;  // never null
  // Makes the provider of another model for set_model; optional.
  std::shared_ptr<const ProviderFactory> provider_factory;
  // Whether the tool calls of one reply may run together.
  bool parallel_tool_calls = true;
  // Whether a failed reply is asked for again under `retry`.
  bool auto_retry = true;
  RetryPolicy retry;
  QueueMode steering_mode = QueueMode::OneAtATime;
  QueueMode follow_up_mode = QueueMode::OneAtATime;
};

struct HarnessStatus {
  Usage usage;  // of every reply of every run so far
  ModelIdentity model;
  // The context estimate plus the system prompt's bytes / 4, rounded up.
  std::uint64_t context_tokens = 0;
  std::optional<std::uint64_t> context_window;  // absent without model information
  std::size_t message_count = 0;
  bool running = false;
  bool auto_retry = true;
};

// For other tasks, from any thread; copies share the queue, the hub and
// the run slot.
class HarnessHandle {
 public:
  HarnessHandle(std::shared_ptr<HarnessQueue> queue, std::shared_ptr<EventHub> events,
                std::shared_ptr<AbortSlot> run_slot)
      : queue_(std::move(queue)), events_(std::move(events)), run_slot_(std::move(run_slot)) {}

  bool is_running() const { return run_slot_->holds_token(); }
  // Cancels the active run's token; without a run nothing happens. The
  // harness stays running until the run has wound down.
  void abort() const { run_slot_->abort(); }
  // The queuing operations: each answers the item's id.
  std::string steer(AgentMessage message) const { return queue_->enqueue(QueueKind::Steer, std::move(message)); }
  std::string follow_up(AgentMessage message) const {
    return queue_->enqueue(QueueKind::FollowUp, std::move(message));
  }
  std::string next_run(AgentMessage message) const { return queue_->enqueue(QueueKind::NextRun, std::move(message)); }
  std::vector<QueuedItem> queued() const { return queue_->items(); }
  // Removes the item; when there was one, a QueueUpdate with what remains
  // follows from a task of its own on `executor` (not awaited, so its order
  // against other events is not fixed).
  bool cancel_queued(const boost::asio::any_io_executor& executor, std::string_view id) const;

 private:
  std::shared_ptr<HarnessQueue> queue_;
  std::shared_ptr<EventHub> events_;
  std::shared_ptr<AbortSlot> run_slot_;
};

class Harness {
 public:
  explicit Harness(HarnessConfig config);
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  HarnessHandle handle() const { return HarnessHandle(queue_, events_, run_slot_); }
  HookRegistry& hooks() { return *hooks_; }
  EventHub& events() { return *events_; }
  HarnessEventReceiver subscribe() { return events_->subscribe(); }

  bool is_running() const { return run_slot_->holds_token(); }
  // The busy error while a run is active.
  Status ensure_idle() const;
  // Replaces the conversation; while a run is active the list is dropped
  // and the busy error answered.
  Status set_messages(std::vector<AgentMessage> messages);
  const std::vector<AgentMessage>& messages() const { return messages_; }

  HarnessStatus status() const;
  ModelIdentity model() const;
  std::optional<std::uint64_t> context_window() const;
  // The active names, else every tool's name in order.
  std::vector<std::string> active_tool_names() const;
  const std::vector<Skill>& skills() const { return skills_; }
  const std::vector<PromptTemplate>& templates() const { return templates_; }

  std::string steer(AgentMessage message) { return queue_->enqueue(QueueKind::Steer, std::move(message)); }
  std::string follow_up(AgentMessage message) { return queue_->enqueue(QueueKind::FollowUp, std::move(message)); }
  std::string next_run(AgentMessage message) { return queue_->enqueue(QueueKind::NextRun, std::move(message)); }
  std::vector<QueuedItem> queued() const { return queue_->items(); }

  // Runs the prompt to the end and answers the run's new messages. Every run
  // emits RunStart, the loop's events, and RunEnd with its outcome; when it
  // ends, the conversation is the compacted list (if a compaction happened)
  // followed by the messages that came after it.
  Task<Result<std::vector<AgentMessage>>> prompt(PromptInput input);
  // Runs the conversation on as it stands: its last message must not be the
  // model's.
  Task<Result<std::vector<AgentMessage>>> continue_run();
  // Prompts with every next-run message; with none queued, answers at once.
  Task<Result<std::vector<AgentMessage>>> run_next();
  // Prompts with the skill's invocation block.
  Task<Result<std::vector<AgentMessage>>> invoke_skill(std::string_view name, std::string_view arguments);
  // Prompts with the template expanded by the split argument text.
  Task<Result<std::vector<AgentMessage>>> expand_template(std::string_view name, std::string_view arguments);
  // Switches to the factory's provider for the model; emits ConfigUpdate.
  Task<Status> set_model(std::string_view provider_id, std::string_view model_id);
  // Compacts the conversation now (reason Manual), whatever its size.
  Task<Status> compact();

 private:
  Task<Result<std::vector<AgentMessage>>> run(std::vector<AgentMessage> prompts, bool continuing);
  HarnessCompactionState compaction_state() const;
  std::vector<std::shared_ptr<const Tool>> active_tools() const;

  std::string session_id_;
  Usage usage_;
  SharedText system_prompt_;
  std::vector<std::shared_ptr<const Tool>> tools_;
  std::vector<Skill> skills_;
  std::vector<PromptTemplate> templates_;
  std::vector<AgentMessage> messages_;
  std::optional<std::vector<std::string>> active_tools_;
  RequestOptions options_;
  CompactionSettings compaction_;
  std::shared_ptr<const Provider> provider_;
  std::shared_ptr<HookRegistry> hooks_;
  std::shared_ptr<EventHub> events_;
  std::shared_ptr<HarnessQueue> queue_;
  std::shared_ptr<AbortSlot> run_slot_;
  std::shared_ptr<const ProviderFactory> provider_factory_;
  bool parallel_tool_calls_;
  bool auto_retry_;
  RetryPolicy retry_;
};

}  // namespace zelto::agent
