// Loading a script into its context: the prelude with the bridge, then the
// wrapped script, which starts running until its first wait.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "agent/src/codemode/sandbox/bridge.hpp"
#include "agent/src/codemode/sandbox/quickjs_value.hpp"
#include "agent/src/codemode/sandbox/script_thread.hpp"

namespace zelto::codemode {

inline constexpr std::string_view kPreludeResource = "codemode-prelude.js";
inline constexpr const char* kPreludeFileName = "codemode-prelude.js";
inline constexpr const char* kScriptFileName = "codemode.js";
inline constexpr std::string_view kWrapperHead = "(async (tools, console) => {";
inline constexpr std::string_view kWrapperTail = "\n})";

// The script as the engine evaluates it: line n of the source stays line n.
std::string wrap_script_source(std::string_view source);

// The JSON texts the prelude function receives after the bridge.
std::string tools_json(const std::vector<ScriptTool>& tools);
std::string globals_json(const std::vector<ScriptGlobal>& globals);
std::string store_json(const StoredValues& store);
std::string limits_json();

// The built-in prelude text (empty if the build lacks it).
std::string_view codemode_prelude_text();

// Evaluates the prelude, calls it with the bridge and the job's JSON texts,
// then evaluates the wrapped script and starts it. Gives the prelude's API
// object (settle, run, stalled); nullopt when the script did not evaluate,
// which the load has reported as Failed itself; an error text when the load
// failed. The context's opaque pointer must be `bridge`.
Result<std::optional<quickjs::Value>> load_codemode_prelude(JSContext* ctx, const ScriptJob& job,
                                                            BridgeState& bridge,
                                                            std::string_view prelude = codemode_prelude_text());

}  // namespace zelto::codemode
