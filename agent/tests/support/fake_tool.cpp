#include "agent/tests/support/fake_tool.hpp"

#include "agent/src/tool_results.hpp"

namespace zelto::testing {

Task<agent::ToolOutput> FakeTool::execute(std::string, json::Value arguments, CancellationToken cancel,
                                          agent::OnToolUpdate) const {
  if (!options_.run) co_return agent::tool_result_text("ok");
  co_return co_await options_.run(std::move(arguments), std::move(cancel));
}

std::shared_ptr<const agent::Tool> fake_tool(std::string name, std::string description, json::Value parameters) {
  FakeTool::Options options{.name = std::move(name), .description = std::move(description),
                            .parameters = std::move(parameters)};
  return std::make_shared<FakeTool>(std::move(options));
}

}  // namespace zelto::testing
