// The text of one log line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"

namespace zelto::log {

// One line without its line break: the UTC time (RFC 3339, six fraction
// digits), the level padded to five characters, the message, then each field
// as name=value, separated by single spaces. The target is not written.
// Control characters in the message and values are escaped ("\n", "\x1b"),
// so an event never spans two lines or sends terminal sequences. With
// `colour` the time is dimmed, the level coloured and field names italic.
std::string format_log_line(WallTime time, Level level, std::string_view message, std::span<const Field> fields,
                            bool colour);

}  // namespace zelto::log
