// The agent loop's hooks for a turn. Every tool call, a script's included,
// passes the permission hook first. In a direct chat the messages the user
// sent while the turn ran go in before the next reply, and the model reads
// them (and compaction summaries) as the transcript would show them. At the
// top of each later turn of the loop, the mid-turn compaction runs.
#pragma once

#include <memory>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "agent/src/tools/refused_paths.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

struct TurnSetup;
struct TurnDependencies;

// The hooks of the turn's loop. `script_host` finds the MCP tool behind a
// script's call; `outside_writes` holds the writes outside the bot's
// folders the permission hook allowed.
std::shared_ptr<agent::AgentHooks> make_turn_hooks(app::App& app, const TurnSetup& setup,
                                                   const TurnDependencies& dependencies,
                                                   std::shared_ptr<const mcp_tools::ScriptToolHost> script_host,
                                                   std::shared_ptr<tools::OutsideWriteLeave> outside_writes);

}  // namespace zelto::turn
