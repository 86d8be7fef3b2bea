// How the ls, find and grep tools read their arguments. Wrong JSON types
// never fail: the default applies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::tools {

// `path` when it is a JSON string, else "."; resolved against the working
// folder with resolve_tool_path.
std::filesystem::path read_search_root(const json::Value& arguments, const std::filesystem::path& working_dir);
// That `path` as the model wrote it ("." when absent), for messages.
std::string_view shown_search_root(const json::Value& arguments);

// A count (count_member) that is at least 1: 0 reads as 1, `fallback`
// when absent or not a number.
std::uint64_t read_limit(const json::Value& arguments, std::string_view key, std::uint64_t fallback);

// The member when it is a JSON boolean.
std::optional<bool> read_flag(const json::Value& arguments, std::string_view key);

// a + b and 2 * a without wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t doubled(std::uint64_t a);

}  // namespace zelto::tools
