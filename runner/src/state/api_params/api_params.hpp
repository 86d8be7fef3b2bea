// Readers of a local API call's params. Params other than an object count
// as an object without members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::api_params {

// The member, or null when params is not an object or lacks it.
const json::Value* find_param(const json::Value& params, std::string_view key);

// A non-empty string member; "missing {key}" otherwise.
Result<std::string> require_string_param(const json::Value& params, std::string_view key);
// A non-empty string member; none for an empty string, another type or none.
std::optional<std::string> optional_string_param(const json::Value& params, std::string_view key);
// A string member, empty ones included; "" otherwise.
std::string string_or_empty_param(const json::Value& params, std::string_view key);

// A JSON array of strings; the empty list for anything else.
std::vector<std::string> id_list_param(const json::Value& params, std::string_view key);
// A non-negative integer; none for any other value.
std::optional<std::uint64_t> count_param(const json::Value& params, std::string_view key);

}  // namespace zelto::api_params
