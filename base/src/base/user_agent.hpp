// The program's version and the user agents of its HTTP calls.
#pragma once

#include <string_view>

namespace zelto {

inline constexpr std::string_view program_version = "0.1.9";

// The system's own HTTP calls (the relay client appends the operating
// system's name in parentheses).
inline constexpr std::string_view program_user_agent = "zelto/0.1.9";

// Calls to model providers.
inline constexpr std::string_view agent_user_agent = "zelto-agent/0.1.9";

static_assert(program_user_agent.ends_with(program_version) && agent_user_agent.ends_with(program_version));

}  // namespace zelto
