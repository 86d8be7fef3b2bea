// The environment variables a provider's API key may be given by. Whoever
// reads them keeps them to itself: the commands a bot starts never get them.
#pragma once

#include <array>
#include <string_view>

namespace zelto::agent {

inline constexpr std::string_view openai_key_variable = "OPENAI_API_KEY";
inline constexpr std::string_view deepseek_key_variable = "DEEPSEEK_API_KEY";
inline constexpr std::string_view anthropic_key_variable = "ANTHROPIC_API_KEY";

inline constexpr std::array<std::string_view, 3> provider_key_variables = {
    openai_key_variable, deepseek_key_variable, anthropic_key_variable};

}  // namespace zelto::agent
