/*
 * Runs a scripted tool and records its use. call stores the arguments first, then hands over to
 * the body option or, without one, goes through execute to the run option. The records are mutable
 * because the tool's methods are const, and one mutex guards them.
 */
#include "agent/tests/support/fake_tool.hpp"

#include <utility>

#include "agent/src/tool/tool_results.hpp"

namespace zelto::testing {

using namespace agent;

// on_update is dereferenced without a check, so it must hold a callback.
void FakeToolCall::update(std::string_view text) const { (*on_update)(tool_result_text(text)); }

json::Value FakeTool::prepare_arguments(json::Value arguments) const {
  std::lock_guard lock(mutex_);
  ++prepare_count_;
  return arguments;
}

// Calling this directly leaves no trace in received(), since only call records arguments.
Task<ToolOutput> FakeTool::execute(std::string, json::Value arguments, CancellationToken cancel, OnToolUpdate) const {
  if (!options_.run) co_return tool_result_text("ok");
  co_return co_await options_.run(std::move(arguments), std::move(cancel));
}

Task<ToolOutput> FakeTool::call(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                OnToolUpdate on_update, ToolInvoker& invoker) const {
  {
    // The inner block releases the mutex before the first co_await, so a suspended call does not
    // block received() or call_count().
    std::lock_guard lock(mutex_);
    received_.push_back(arguments);
  }
  if (!options_.body) {
    co_return co_await execute(std::move(tool_call_id), std::move(arguments), std::move(cancel),
                               std::move(on_update));
  }
  // The call keeps only the invoker's address, so the body may use it only while the caller's
  // invoker lives.
  FakeToolCall call{std::move(tool_call_id), std::move(arguments), std::move(cancel), std::move(on_update), &invoker};
  co_return co_await options_.body(std::move(call));
}

std::vector<json::Value> FakeTool::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t FakeTool::call_count() const {
  std::lock_guard lock(mutex_);
  // Calls count from the moment they begin, including those still running.
  return received_.size();
}

std::size_t FakeTool::prepare_count() const {
  std::lock_guard lock(mutex_);
  return prepare_count_;
}

std::shared_ptr<const agent::Tool> fake_tool(std::string name, std::string description, json::Value parameters) {
  FakeTool::Options options{.name = std::move(name), .description = std::move(description),
                            .parameters = std::move(parameters)};
  return std::make_shared<FakeTool>(std::move(options));
}

}  // namespace zelto::testing
