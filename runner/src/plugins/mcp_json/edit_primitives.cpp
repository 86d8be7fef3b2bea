/*
 * Edits the parsed tree of mcp.json in place, keeping the order the user wrote. Both adding and
 * removing a server first go through the lookup that guarantees a servers object, so they work on
 * an empty or oddly shaped tree too. Replacing an entry merges its members rather than swapping
 * the whole value.
 */
#include "runner/src/plugins/mcp_json/edit_primitives.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"

namespace zelto::mcp_json {
namespace {

// With old keys a, b, c and new keys c, d, a the result is a, c, d: shared keys in the old order,
// then the added one, while b is dropped. All values come from the new entry. If either side is
// not an object, the new value is taken whole.
OrderedJson merged_entry(const OrderedJson& old_value, OrderedJson new_value) {
  if (!old_value.is_object() || !new_value.is_object()) return new_value;
  std::vector<OrderedMember> members;
  members.reserve(new_value.members().size());
  for (const OrderedMember& kept : old_value.members()) {
    if (OrderedJson* value = new_value.find(kept.name)) members.push_back({kept.name, std::move(*value)});
  }
  for (OrderedMember& added : new_value.members()) {
    if (old_value.find(added.name) == nullptr) members.push_back(std::move(added));
  }
  return OrderedJson::object(std::move(members));
}

}  // namespace

OrderedJson& servers_object_for_edit(OrderedJson& tree) {
  if (!tree.is_object()) tree = OrderedJson::object();
  const std::string key(servers_key(tree));
  OrderedJson* servers = tree.find(key);
  if (servers == nullptr) {
    tree.set(key, OrderedJson::object());
    servers = tree.find(key);
  } else if (!servers->is_object()) {
    *servers = OrderedJson::object();
  }
  return *servers;
}

void put_server_entry(OrderedJson& tree, std::string_view name, std::optional<std::string_view> previous,
                      OrderedJson value) {
  std::vector<OrderedMember>& members = servers_object_for_edit(tree).members();
  auto target = members.end();
  if (previous) target = std::ranges::find(members, *previous, &OrderedMember::name);
  if (target == members.end()) target = std::ranges::find(members, name, &OrderedMember::name);
  if (target == members.end()) {
    members.push_back({std::string(name), std::move(value)});
    return;
  }
  target->value = merged_entry(target->value, std::move(value));
  target->name = std::string(name);
  bool first = true;
  // Drops repeated names: saving a into members a, b, a puts the value in the first a and erases
  // the last.
  std::erase_if(members, [&](const OrderedMember& member) {
    if (member.name != name) return false;
    if (first) {
      first = false;
      return false;
    }
    return true;
  });
}

OrderedJson without_server_entry(OrderedJson tree, std::string_view name) {
  servers_object_for_edit(tree).remove(name);
  return tree;
}

}  // namespace zelto::mcp_json
