// What the bot's command tools add to the Runner's environment, and the
// one-shot `bash` tool the turn keeps beside its session-backed one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/bash_tool.hpp"
#include "agent/src/tools/extra_env.hpp"

namespace zelto::app {
class App;
}

namespace zelto::text {
class KnownSecrets;
}

namespace zelto::command_runs {
// Whether a command must not get the variable `name`: a provider's key
// variable, one of the Runner's own secret variables, or a value that is (or
// holds) one of `secrets`. What the Runner holds or read from its own
// environment stays with it, allowed command or confined alike.
bool withheld_from_commands(std::string_view name, std::string_view value, const std::vector<std::string>& secrets);

// ZELTO_HOME, ZELTO_PORT and, when `executable` is this program (file stem
// "zelto", ASCII case ignored), its folder first on PATH, so commands run
// this very program; without the variables withheld_from_commands names,
// asked of `secrets` as they are when each command starts.
tools::ExtraEnv command_session_env(const std::filesystem::path& home, std::uint16_t port,
                                    const std::filesystem::path& executable,
                                    std::shared_ptr<const text::KnownSecrets> secrets = nullptr);
// The same for the App, with the running process's own executable.
tools::ExtraEnv command_session_env(const app::App& app);

// The agent's bash tool as is, but with execution mode 0.
class OneShotBashTool final : public agent::Tool {
 public:
  explicit OneShotBashTool(tools::BashTool inner) : inner_(std::move(inner)) {}
  std::string_view name() const override { return inner_.name(); }
  std::string_view label() const override { return inner_.label(); }
  std::string_view description() const override { return inner_.description(); }
  json::Value parameters() const override { return inner_.parameters(); }
  std::optional<json::Value> output_schema() const override { return inner_.output_schema(); }
  std::optional<agent::ToolExecutionMode> execution_mode() const override {
    return agent::ToolExecutionMode::Sequential;
  }
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override {
    return inner_.execute(std::move(tool_call_id), std::move(arguments), std::move(cancel), std::move(on_update));
  }

 private:
  tools::BashTool inner_;
};

}  // namespace zelto::command_runs
