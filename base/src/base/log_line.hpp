// The text of one log line.
#pragma once

#include <functional>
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
// `filter`, when set, is given the message and each field's text before
// they are escaped, and what it returns is written instead.
using TextFilter = std::function<std::string(std::string_view text)>;
std::string format_log_line(WallTime time, Level level, std::string_view message, std::span<const Field> fields,
                            bool colour, const TextFilter& filter = {});

}  // namespace zelto::log
