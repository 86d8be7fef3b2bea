// Cleaning what a user or a bot gives for a routine before it is stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::routines {

inline constexpr std::size_t max_routine_name_chars = 60;
inline constexpr std::size_t max_routine_check_chars = 8000;

inline constexpr std::string_view no_name_text = "Give the routine a name.";
inline constexpr std::string_view long_name_text = "Keep the name under 60 characters.";
inline constexpr std::string_view no_prompt_text = "Say what the routine should do on each run.";
inline constexpr std::string_view long_check_text =
    "Keep the check under 8000 characters: it only looks, and the run does the work.";

// Runs of white space become one space, the ends trimmed; 1 to 60
// characters.
Result<std::string> clean_routine_name(std::string_view name);

// A check script trimmed: none when nothing is left, else at most 8000
// characters whose options line (if any) reads.
Result<std::optional<std::string>> clean_routine_text(std::string_view check);

}  // namespace zelto::routines
