// A tool for tests whose name, schemas, mode and behaviour are given, and
// which records how it was used.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::testing {

// What one call of a FakeTool's body receives.
struct FakeToolCall {
  std::string id;
  json::Value arguments;
  CancellationToken cancel;
  agent::OnToolUpdate on_update;
  agent::ToolInvoker* invoker = nullptr;

  // Sends a partial result with one Text part.
  void update(std::string_view text) const;
};

class FakeTool : public agent::Tool {
 public:
  using Run = std::function<Task<agent::ToolOutput>(json::Value arguments, CancellationToken cancel)>;
  // The whole call, with its update sink and invoker; it may suspend. Its
  // lambda object lives as long as the tool.
  using Body = std::function<Task<agent::ToolOutput>(FakeToolCall call)>;

  struct Options {
    std::string name;
    std::string description;
    json::Value parameters = json::Object{{"type", "object"}};
    std::optional<json::Value> output_schema;
    std::optional<agent::ToolExecutionMode> mode;
    Run run;    // answers with the text "ok" when empty
    Body body;  // when set, runs as the tool's call in place of `run`
  };

  explicit FakeTool(Options options) : options_(std::move(options)) {}
  static std::shared_ptr<FakeTool> make(Options options) { return std::make_shared<FakeTool>(std::move(options)); }

  std::string_view name() const override { return options_.name; }
  std::string_view description() const override { return options_.description; }
  json::Value parameters() const override { return options_.parameters; }
  std::optional<json::Value> output_schema() const override { return options_.output_schema; }
  std::optional<agent::ToolExecutionMode> execution_mode() const override { return options_.mode; }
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
  Options options_;
  mutable std::mutex mutex_;
  mutable std::vector<json::Value> received_;
  mutable std::size_t prepare_count_ = 0;
};

std::shared_ptr<const agent::Tool> fake_tool(std::string name, std::string description = "",
                                             json::Value parameters = json::Object{{"type", "object"}});

}  // namespace zelto::testing
