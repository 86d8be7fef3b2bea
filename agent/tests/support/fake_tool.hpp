// A Tool whose behaviour a test writes as a function, and which records how
// the loop used it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/json/value.hpp"
#include "agent/src/tool.hpp"

namespace zelto::testing {

// What one call of a FakeTool receives.
struct FakeToolCall {
  std::string id;
  json::Value arguments;
  CancellationToken cancel;
  agent::OnToolUpdate on_update;
  agent::ToolInvoker* invoker = nullptr;

  // Sends a partial result with one Text part.
  void update(std::string_view text) const;
};

class FakeTool final : public agent::Tool {
 public:
  // The body runs as the tool's call; it may suspend. Its lambda object
  // lives as long as the tool.
  using Body = std::function<Task<agent::ToolOutput>(FakeToolCall)>;

  struct Settings {
    std::string name;
    std::optional<agent::ToolExecutionMode> mode;
    // {"type":"object"} when absent.
    std::optional<json::Value> parameters;
    // Answers "{name} ran" when absent.
    Body body;
  };

  explicit FakeTool(Settings settings);
  static std::shared_ptr<FakeTool> make(Settings settings) { return std::make_shared<FakeTool>(std::move(settings)); }

  std::string_view name() const override { return settings_.name; }
  std::string_view description() const override { return "A tool of the tests."; }
  json::Value parameters() const override;
  std::optional<agent::ToolExecutionMode> execution_mode() const override { return settings_.mode; }
  json::Value prepare_arguments(json::Value arguments) const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;
  Task<agent::ToolOutput> call(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                               agent::OnToolUpdate on_update, agent::ToolInvoker& invoker) const override;

  // The arguments of every call, in the order the calls began.
  std::vector<json::Value> received() const;
  std::size_t call_count() const;
  std::size_t prepare_count() const;

 private:
  Settings settings_;
  mutable std::mutex mutex_;
  mutable std::vector<json::Value> received_;
  mutable std::size_t prepare_count_ = 0;
};

}  // namespace zelto::testing
