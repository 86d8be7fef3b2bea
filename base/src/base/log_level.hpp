// The levels of log events, from the most verbose to the most severe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelto::log {

enum class Level : std::uint8_t { trace, debug, info, warn, error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR": the level as a log line shows it.
std::string_view level_name(Level level);

}  // namespace zelto::log
