// A server entry of mcp.json in the shapes other MCP hosts write, and its
// normalized form: one name per key ("transport" is "type", "httpUrl" is
// "url", "enabled": false is "disabled": true, …), commands split into a
// program and its arguments, maps of texts. Keys the program does not know
// stay as written, in their place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/plugins/mcp_json/ordered_json.hpp"

namespace zelto::mcp_json {

inline constexpr std::string_view not_an_object_text = "A server is a JSON object.";

// The order of the keys that normalization adds and of new entries.
inline constexpr std::string_view canonical_key_order[] = {
    "type", "command", "args", "env", "cwd", "url", "headers", "oauth", "description", "disabled"};

using NamedTexts = std::vector<std::pair<std::string, std::string>>;

// The normalized name of a key the entry rules know; none for the others
// ("timeout", "toolExposure", "exposure" and anything unknown).
std::optional<std::string_view> canonical_entry_key(std::string_view key);

// An object of scalars; null members are skipped. `name` names the map in
// the messages: "{name} is an object of names and strings.",
// "{name}.{member} is a string.".
Result<NamedTexts> read_string_map(const OrderedJson& value, std::string_view name);
// Scalars only: "{name} is a list of strings.".
Result<std::vector<std::string>> read_string_list(std::span<const OrderedJson> elements, std::string_view name);

// The first message ends it.
Result<OrderedJson> normalize_server_entry(const OrderedJson& value);

// The canonical keys first, in their order, then the others in theirs;
// anything but an object comes back as it is.
OrderedJson order_entry_keys(OrderedJson value);

}  // namespace zelto::mcp_json
