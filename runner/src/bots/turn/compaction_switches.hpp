// The settings of a bot's compactions and the switches that turn the
// automatic compactions and the memory flush off.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/src/compaction/compaction_settings.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

inline constexpr std::uint64_t kSummaryInputHeadroom = 32768;
inline constexpr std::uint64_t kSmallestSummaryInput = 16384;

// A switch variable turns its feature off only when it is exactly "0".
bool is_switched_off(std::optional<std::string_view> value);

// Compaction on unless ZELTO_COMPACTION is "0".
agent::CompactionSettings turn_compaction_settings(app::App& app);

// Reserve 16384, keep-recent 20000, the ZELTO_COMPACTION switch, and a
// summary input of max(window − 32768, 16384) tokens; none (0) for an
// unknown window.
agent::CompactionSettings compaction_settings_for_model(app::App& app, std::uint64_t context_window);

// The chunk budget alone: 0 for window 0.
std::uint64_t summary_input_tokens(std::uint64_t context_window);

// ZELTO_MEMORY_FLUSH, read at each call.
bool check_memory_flush_enabled(app::App& app);

}  // namespace zelto::turn
