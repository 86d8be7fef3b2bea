// The log target of everything a turn writes.
#pragma once

#include <string_view>

namespace zelto::turn {

inline constexpr std::string_view turn_log_target = "zelto::turns";

}  // namespace zelto::turn
