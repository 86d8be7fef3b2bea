// The result the model reads after a codemode run: a status line with the
// wall time, the script's output (cut to the output budget, the whole text
// saved to a file), the returned value or a closing text, and the call list
// as details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/codemode/host_loop.hpp"
#include "agent/src/codemode/script_images.hpp"
#include "agent/src/codemode/value_store.hpp"
#include "agent/src/messages/tool_result.hpp"

namespace zelto::codemode {

inline constexpr std::uint64_t kMaxScriptOutputTokens = 50000;
inline constexpr std::size_t kThrownErrorChars = 20000;

struct ScriptResultInput {
  std::optional<std::uint64_t> max_output_tokens;  // the script's option
  std::uint64_t configured_output_tokens = 10000;
  std::vector<OutputItem> items;
  RunOutcome outcome;
  Clock::TimePoint started;
  CallList* calls = nullptr;
  ValueStore* store = nullptr;
  StoredValues stored;
  OutputPartsMaker make_output_parts = output_parts;  // the image worker's job
};

struct ScriptResult {
  agent::ToolResult result;
  std::optional<json::Value> value;
};

// The text a thrown error shows: its stack, else "{name}: {message}", cut
// to 20,000 characters.
std::string thrown_error_text(std::string_view error_json);

// The budget in tokens: the script's, at most 50,000, else the configured.
std::uint64_t output_budget(std::optional<std::uint64_t> script_tokens, std::uint64_t configured);

// Never fails: every problem becomes text in the result.
Task<ScriptResult> assemble_script_result(ScriptResultInput input);

}  // namespace zelto::codemode
