// Hooks let the caller of a harness steer a run without changing the agent
// loop: rewrite the messages sent to the model, change the options of a
// compaction's requests, change or block a tool call, patch a tool's
// result, and veto a compaction or supply a finished one. Two notifications
// let a hook watch the loop's events and the finished replies without
// answering.
//
// Hooks sit in a registry under a name and every dispatch calls them one at
// a time, in registration order, from a copy of the list taken at its start:
// a hook may register or remove hooks (itself too) while it runs, and the
// change applies from the next dispatch. Two dispatches of different tasks
// may run at once, so a hook must accept concurrent calls.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/guarded.hpp"
#include "agent/src/compaction/compaction_result.hpp"
#include "agent/src/harness/harness_events.hpp"
#include "agent/src/messages/agent_event.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/tool_result.hpp"
#include "agent/src/request/request_options.hpp"
#include "agent/src/request/request_options_patch.hpp"

namespace zelto::agent {

// The messages and the text as a transform hands them on.
struct TransformedMessages {
  std::vector<AgentMessage> messages;
  std::string text;
};

// A before-tool hook's answer: changed arguments, or a block.
struct ToolCallDecision {
  std::optional<json::Value> arguments;
  // Present: the call is blocked with this reason.
  std::optional<std::string> block_reason;
  // Copied into a blocked call's result: stop the run after this batch.
  bool terminate = false;
};

// An after-tool hook's answer (or the patch a dispatch accumulates): each
// present part replaces its counterpart.
struct ToolResultPatch {
  std::optional<std::vector<ContentPart>> content;
  std::optional<SharedJson> details;
  std::optional<bool> is_error;
  std::optional<bool> terminate;
  friend bool operator==(const ToolResultPatch&, const ToolResultPatch&) = default;
};

// A before-compaction hook's answer.
struct CompactionVeto {
  friend bool operator==(const CompactionVeto&, const CompactionVeto&) = default;
};
using CompactionDecision = std::variant<CompactionVeto, CompactionResult>;

// Every operation has a default that answers nothing (the transform: the
// input unchanged); a hook overrides what it needs.
class HarnessHook {
 public:
  virtual ~HarnessHook() = default;

  virtual Task<TransformedMessages> transform_messages(std::vector<AgentMessage> messages, std::string text);
  virtual Task<std::optional<RequestOptionsPatch>> on_request(bool flag, std::uint32_t number,
                                                              const RequestOptions& options);
  // The notifications are called synchronously and answer nothing; the
  // argument is borrowed for the call.
  virtual void on_agent_event(const AgentEvent& event);
  virtual void on_reply(const AssistantMessage& reply);
  // `arguments` as the tool's prepare_arguments left them.
  virtual Task<std::optional<ToolCallDecision>> before_tool_call(const ToolCall& call, const json::Value& arguments);
  virtual Task<std::optional<ToolResultPatch>> after_tool_call(const ToolCall& call, const json::Value& arguments,
                                                               const ToolResult& result, bool is_error);
  // `messages` are those after a leading compaction message.
  virtual Task<std::optional<CompactionDecision>> before_compaction(CompactionReason reason,
                                                                    std::span<const AgentMessage> messages,
                                                                    std::optional<std::string_view> focus);
};

// What the before-tool dispatch answers.
struct NoToolChange {
  friend bool operator==(const NoToolChange&, const NoToolChange&) = default;
};
struct ChangedArguments {
  json::Value arguments;
  friend bool operator==(const ChangedArguments&, const ChangedArguments&) = default;
};
struct BlockedCall {
  std::string reason;
  bool terminate = false;
  friend bool operator==(const BlockedCall&, const BlockedCall&) = default;
};
using BeforeToolOutcome = std::variant<NoToolChange, ChangedArguments, BlockedCall>;

// What the before-compaction dispatch answers: go on, or a hook's decision.
struct ContinueCompaction {
  friend bool operator==(const ContinueCompaction&, const ContinueCompaction&) = default;
};
using BeforeCompactionOutcome = std::variant<ContinueCompaction, CompactionVeto, CompactionResult>;

class HookRegistry {
 public:
  // Removes every entry of that name (compared byte for byte), then appends
  // the hook at the end.
  void register_hook(std::string name, std::shared_ptr<HarnessHook> hook);
  // Removes every entry of that name; an unknown name changes nothing.
  void unregister_hook(std::string_view name);
  bool has_no_hooks() const;
  // The hooks in registration order, copied under the lock.
  std::vector<std::shared_ptr<HarnessHook>> hook_snapshot() const;

  // Each hook's answer becomes the next hook's input; with no hooks the
  // input comes back unchanged.
  Task<TransformedMessages> dispatch_transform(std::vector<AgentMessage> messages, std::string text) const;
  // Every hook is called and its patch applied at once, so later hooks see
  // the changed options.
  Task<RequestOptions> dispatch_request(bool flag, std::uint32_t number, RequestOptions options) const;
  // Changed arguments carry on to the next hook; the first block ends the
  // dispatch (its hook's changes dropped). Copies nothing when the registry
  // is empty.
  Task<BeforeToolOutcome> dispatch_before_tool(const ToolCall& call, const json::Value& arguments) const;
  // Later hooks see the patched result; the answer holds every part some
  // hook set, with the last value set. Copies nothing when the registry is
  // empty.
  Task<std::optional<ToolResultPatch>> dispatch_after_tool(const ToolCall& call, const json::Value& arguments,
                                                           const ToolResult& result, bool is_error) const;
  // The first veto or supplied result ends the dispatch.
  Task<BeforeCompactionOutcome> dispatch_before_compaction(CompactionReason reason,
                                                           std::span<const AgentMessage> messages,
                                                           std::optional<std::string_view> focus) const;
  // Each hook in turn, on the calling thread; a hook removed meanwhile
  // (also by itself) lives until its call returns.
  void notify_agent_event(const AgentEvent& event) const;
  void notify_reply(const AssistantMessage& reply) const;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<HarnessHook> hook;
  };
  Guarded<std::vector<Entry>> entries_;
};

}  // namespace zelto::agent
