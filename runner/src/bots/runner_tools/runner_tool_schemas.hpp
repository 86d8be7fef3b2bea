// The JSON Schemas of the runner tools' arguments: what the model reads and
// the first check of every call. Each is built anew on every call.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/bots/runner_tools/runner_tool_catalogue.hpp"

namespace zelto::app {
class App;
}

namespace zelto::runner_tools {

// The built-in providers, always offered, connected or not.
inline constexpr std::array<std::string_view, 6> built_in_provider_ids{
    "deepseek", "anthropic", "opencode", "opencode-go", "chatgpt", "grok"};

// The levels create_bot offers; edit_bot offers "default" before them.
inline constexpr std::array<std::string_view, 7> thinking_level_names{"off",  "minimal", "low", "medium",
                                                                      "high", "xhigh",   "max"};

// The schema of the tool's arguments. `provider_ids` fills the provider enum
// of create_bot and edit_bot; the other tools ignore it.
json::Value runner_tool_parameters(RunnerToolKind kind, std::span<const std::string> provider_ids);

// The Runner's provider ids now, read under the credentials lock: the six
// built-ins, then the custom providers oldest first.
std::vector<std::string> current_provider_ids(app::App& app);

}  // namespace zelto::runner_tools
