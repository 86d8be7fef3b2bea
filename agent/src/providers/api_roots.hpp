// The default endpoints of the outside model APIs: scheme and host, no
// trailing "/". Constructors add the paths their wire needs.
#pragma once

#include <string>
#include <string_view>

namespace zelto::agent {

inline constexpr std::string_view kAnthropicApiRoot = "https://api.anthropic.com";
inline constexpr std::string_view kDeepSeekApiRoot = "https://api.deepseek.com";
inline constexpr std::string_view kOpenAiApiRoot = "https://api.openai.com";
inline constexpr std::string_view kGrokApiRoot = "https://api.x.ai";

// The OpenAI API's endpoint for the chat-completions and Responses wires.
inline std::string default_openai_base_url() { return std::string(kOpenAiApiRoot) + "/v1"; }

}  // namespace zelto::agent
