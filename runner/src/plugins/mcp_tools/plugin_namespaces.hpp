// What scripts are told of the installed plugins before anything connects:
// one namespace per plugin with its name, the first line of its
// description, a note when it needs a sign-in or setting up and its
// servers' instructions cut short, and the plugins' saved tool catalogs in
// the host's catalogue. `describeNamespace` gives one plugin's whole
// instructions and its tools.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/src/codemode/host.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"
#include "runner/src/state/records/plugins/saved_catalog.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_tools {

inline constexpr std::string_view needs_sign_in_note = "\nNeeds a sign-in before its tools work: call connect_plugin.";
// Instructions longer than this are cut in a namespace text.
inline constexpr std::size_t namespace_instructions_bytes = 1024;

// "\nNot set up yet ({detail}): the user sets it up in the plugin's settings."
std::string needs_setup_note(std::string_view detail);
// "… (describeNamespace(\"{id}\") has the rest)"
std::string instructions_cut_marker(std::string_view plugin_id);

// The first line of the text that is not blank once trimmed, trimmed; a
// "\r" before a "\n" is no part of its line. None for a blank text.
std::optional<std::string_view> first_description_line(std::string_view description);

// The plugin's name, ": " and the first description line, then the note
// for its state ("needs_auth", "needs_setup" with the detail); nothing for
// any other state.
std::string namespace_summary(std::string_view name, std::string_view description, std::string_view state,
                              std::string_view detail);

// One "\nServer instructions: …" line per saved server that gave
// instructions that are not blank, in the servers' order.
std::string server_instruction_lines(std::string_view plugin_id,
                                     const std::vector<std::pair<std::string, plugins::SavedServer>>& servers);

// A new host over the turn's built-in tools, with a namespace per
// installed plugin and their saved catalogs registered. Reads files:
// call it from the blocking pool.
std::shared_ptr<ScriptToolHost> describe_plugin_namespaces(std::shared_ptr<app::App> app,
                                                           std::vector<std::shared_ptr<const agent::Tool>> built_in);

// One plugin by its id or its id's identifier form, connected first when
// the host knows none of its tools; none for a name no installed plugin
// has.
Task<std::optional<codemode::NamespaceDescription>> describe_plugin_namespace(
    std::shared_ptr<const ScriptToolHost> host, std::string name, CancellationToken cancel);

}  // namespace zelto::mcp_tools
