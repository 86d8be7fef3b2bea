/*
 * Reads the environment switches for compaction and the memory flush, and derives how much text a
 * summary request may take from the model's window. Both features are on unless their variable is
 * exactly "0".
 */
#include "runner/src/bots/turn/compaction_switches.hpp"

#include <algorithm>

#include "runner/src/state/app/app_fields.hpp"

namespace zelto::turn {

// An unset variable, an empty one and words such as "false" all leave the feature on.
bool is_switched_off(std::optional<std::string_view> value) { return value && *value == "0"; }

agent::CompactionSettings turn_compaction_settings(app::App& app) {
  agent::CompactionSettings settings;
  const auto flag = app::variable(app, "ZELTO_COMPACTION");
  settings.enabled = !(flag && *flag == "0");
  return settings;
}

std::uint64_t summary_input_tokens(std::uint64_t context_window) {
  // An unknown window stays 0 and is not raised to the smallest size.
  if (context_window == 0) return 0;
  // The comparison keeps the unsigned subtraction from wrapping around. A window no larger than
  // the headroom gives 0 here, which the max below lifts to kSmallestSummaryInput.
  const std::uint64_t room = context_window > kSummaryInputHeadroom ? context_window - kSummaryInputHeadroom : 0;
  return std::max(room, kSmallestSummaryInput);
}

agent::CompactionSettings compaction_settings_for_model(app::App& app, std::uint64_t context_window) {
  agent::CompactionSettings settings = turn_compaction_settings(app);
  settings.chunk_tokens = summary_input_tokens(context_window);
  return settings;
}

bool check_memory_flush_enabled(app::App& app) {
  const std::optional<std::string> value = app::variable(app, "ZELTO_MEMORY_FLUSH");
  // The view points into `value`, which lives until the function returns.
  return !is_switched_off(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

}  // namespace zelto::turn
