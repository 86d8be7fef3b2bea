#include "agent/tests/support/fake_tool.hpp"

#include <utility>

#include "agent/src/tool_results.hpp"

namespace zelto::testing {

using namespace agent;

void FakeToolCall::update(std::string_view text) const { (*on_update)(tool_result_text(text)); }

FakeTool::FakeTool(Settings settings) : settings_(std::move(settings)) {}

json::Value FakeTool::parameters() const {
  if (settings_.parameters) return *settings_.parameters;
  json::Object schema;
  schema.set("type", json::Value("object"));
  return schema;
}

json::Value FakeTool::prepare_arguments(json::Value arguments) const {
  std::lock_guard lock(mutex_);
  ++prepare_count_;
  return arguments;
}

Task<ToolOutput> FakeTool::execute(std::string, json::Value, CancellationToken, OnToolUpdate) const {
  co_return tool_result_text(settings_.name + " ran");
}

Task<ToolOutput> FakeTool::call(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                OnToolUpdate on_update, ToolInvoker& invoker) const {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(arguments);
  }
  if (!settings_.body) co_return co_await execute(std::move(tool_call_id), std::move(arguments), std::move(cancel),
                                                  std::move(on_update));
  FakeToolCall call{std::move(tool_call_id), std::move(arguments), std::move(cancel), std::move(on_update), &invoker};
  co_return co_await settings_.body(std::move(call));
}

std::vector<json::Value> FakeTool::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t FakeTool::call_count() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::size_t FakeTool::prepare_count() const {
  std::lock_guard lock(mutex_);
  return prepare_count_;
}

}  // namespace zelto::testing
