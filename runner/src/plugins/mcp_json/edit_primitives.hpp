// Changes to mcp.json's tree that touch only the servers object and the
// entry they change; everything else stays as the user wrote it.
#pragma once

#include <optional>
#include <string_view>

#include "runner/src/plugins/mcp_json/ordered_json.hpp"

namespace zelto::mcp_json {

// The tree's servers object (servers_key), made an object in place, or
// appended, when it is not one; a tree that is no object becomes {}.
OrderedJson& servers_object_for_edit(OrderedJson& tree);

// Replaces the entry named `previous` (else `name`) in its place under
// `name`, or appends it. An object replacing an object keeps the old
// member order for the keys both have and appends the new ones; keys the
// new value lacks go. Afterwards only the first member named `name` stays.
void put_server_entry(OrderedJson& tree, std::string_view name, std::optional<std::string_view> previous,
                      OrderedJson value);

// A copy of the tree without any server named `name`.
OrderedJson without_server_entry(OrderedJson tree, std::string_view name);

}  // namespace zelto::mcp_json
