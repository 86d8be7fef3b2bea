// A harness hook for tests whose operations are given as functions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/src/harness/harness_hooks.hpp"

namespace zelto::testing::harness {

using namespace zelto::agent;

// A hook whose operations are given as functions; a missing one answers
// nothing. Every call is logged under the hook's name.
class ScriptedHook final : public HarnessHook {
 public:
  // An empty std::function tests as false, so a test sets just the members it needs. The functions
  // get fewer arguments than the hook's methods: after_tool, for one, sees neither the call nor
  // its arguments.
  struct Script {
    std::function<void(TransformedMessages&)> transform;
    std::function<std::optional<RequestOptionsPatch>(const RequestOptions&)> request;
    std::function<std::optional<ToolCallDecision>(const ToolCall&, const json::Value&)> before_tool;
    std::function<std::optional<ToolResultPatch>(const ToolResult&, bool)> after_tool;
    std::function<std::optional<CompactionDecision>(std::span<const AgentMessage>)> before_compaction;
    std::function<void(const AgentEvent&)> agent_event;
    std::function<void(const AssistantMessage&)> reply;
  };

  // The log is held by reference and must outlive the hook. Several hooks may share one log, and
  // its entries then show the order in which they were called.
  ScriptedHook(std::string name, std::vector<std::string>& log, Script script)
      : name_(std::move(name)), log_(log), script_(std::move(script)) {}

  // The script edits the messages and text in place. Without a script they come back unchanged, so
  // the hook is neutral in a chain.
  Task<TransformedMessages> transform_messages(std::vector<AgentMessage> messages, std::string text) override {
    log_.push_back(name_);
    TransformedMessages current{std::move(messages), std::move(text)};
    if (script_.transform) script_.transform(current);
    co_return current;
  }
  Task<std::optional<RequestOptionsPatch>> on_request(bool flag, std::uint32_t number,
                                                      const RequestOptions& options) override {
    // A hook named "a" called with true and 3 logs "a true 3", so a test can check both values
    // without a script.
    log_.push_back(name_ + (flag ? " true " : " false ") + std::to_string(number));
    co_return script_.request ? script_.request(options) : std::nullopt;
  }
  void on_agent_event(const AgentEvent& event) override {
    // Logs the event's index and not its content; a test that needs the content sets agent_event.
    log_.push_back(name_ + " event " + std::to_string(event.index()));
    if (script_.agent_event) script_.agent_event(event);
  }
  void on_reply(const AssistantMessage& reply) override {
    log_.push_back(name_ + " reply " + std::string(reply.model.view()));
    if (script_.reply) script_.reply(reply);
  }
  Task<std::optional<ToolCallDecision>> before_tool_call(const ToolCall& call, const json::Value& arguments) override {
    // Just the name is logged, as in transform_messages, after_tool_call and before_compaction, so
    // entries from these four look alike in the log.
    log_.push_back(name_);
    co_return script_.before_tool ? script_.before_tool(call, arguments) : std::nullopt;
  }
  Task<std::optional<ToolResultPatch>> after_tool_call(const ToolCall&, const json::Value&, const ToolResult& result,
                                                       bool is_error) override {
    log_.push_back(name_);
    co_return script_.after_tool ? script_.after_tool(result, is_error) : std::nullopt;
  }
  Task<std::optional<CompactionDecision>> before_compaction(CompactionReason, std::span<const AgentMessage> messages,
                                                            std::optional<std::string_view>) override {
    log_.push_back(name_);
    // The reason and the optional text are not passed on, so a script can decide from the messages
    // alone.
    co_return script_.before_compaction ? script_.before_compaction(messages) : std::nullopt;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  Script script_;
};

}  // namespace zelto::testing::harness
