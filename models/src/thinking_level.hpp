// How hard a model is asked to think before it answers. The enumerators are
// ordered: a model's supported levels are kept in this order, and a request
// for a level the model lacks moves up to the next one it has.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::models {

enum class ThinkingLevel : std::uint8_t { off, minimal, low, medium, high, xhigh, max };

}  // namespace zelto::models

// Written and read as the lower-case name ("xhigh"); the one table of names.
template <>
inline constexpr auto zelto::json::fields<zelto::models::ThinkingLevel> = zelto::json::enumeration(
    "ThinkingLevel", zelto::json::choice(zelto::models::ThinkingLevel::off, "off"),
    zelto::json::choice(zelto::models::ThinkingLevel::minimal, "minimal"),
    zelto::json::choice(zelto::models::ThinkingLevel::low, "low"),
    zelto::json::choice(zelto::models::ThinkingLevel::medium, "medium"),
    zelto::json::choice(zelto::models::ThinkingLevel::high, "high"),
    zelto::json::choice(zelto::models::ThinkingLevel::xhigh, "xhigh"),
    zelto::json::choice(zelto::models::ThinkingLevel::max, "max"));

namespace zelto::models {

// "off", "minimal", …, "max".
std::string_view thinking_level_name(ThinkingLevel level);

// Reads a level name with ASCII letters in any case ("High", "XHIGH"). The
// text is not trimmed: " high" fails, with "Unknown thinking level: {text}"
// quoting the text unchanged.
Result<ThinkingLevel> parse_thinking_level(std::string_view text);

}  // namespace zelto::models
