// The default endpoints of the outside model APIs: scheme and host, no
// trailing "/". Constructors add the paths their wire needs.
#pragma once

#include <string_view>

namespace zelto::agent {

inline constexpr std::string_view kAnthropicApiRoot = "https://api.anthropic.com";
inline constexpr std::string_view kDeepSeekApiRoot = "https://api.deepseek.com";

}  // namespace zelto::agent
