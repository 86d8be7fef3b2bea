// A tool for tests whose name, schemas, mode and behaviour are given.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "agent/src/json/value.hpp"
#include "agent/src/tool.hpp"

namespace zelto::testing {

class FakeTool : public agent::Tool {
 public:
  using Run = std::function<Task<agent::ToolOutput>(json::Value arguments, CancellationToken cancel)>;

  struct Options {
    std::string name;
    std::string description;
    json::Value parameters = json::Object{{"type", "object"}};
    std::optional<json::Value> output_schema;
    std::optional<agent::ToolExecutionMode> mode;
    Run run;  // answers with the text "ok" when empty
  };

  explicit FakeTool(Options options) : options_(std::move(options)) {}

  std::string_view name() const override { return options_.name; }
  std::string_view description() const override { return options_.description; }
  json::Value parameters() const override { return options_.parameters; }
  std::optional<json::Value> output_schema() const override { return options_.output_schema; }
  std::optional<agent::ToolExecutionMode> execution_mode() const override { return options_.mode; }
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;

 private:
  Options options_;
};

std::shared_ptr<const agent::Tool> fake_tool(std::string name, std::string description = "",
                                             json::Value parameters = json::Object{{"type", "object"}});

}  // namespace zelto::testing
