#include "runner/src/plugins/mcp_json/ordered_json.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"

namespace zelto::plugins::mcp_json {

OrderedJson OrderedJson::boolean(bool value) {
  OrderedJson tree;
  tree.kind_ = Kind::boolean;
  tree.boolean_ = value;
  return tree;
}

OrderedJson OrderedJson::number(std::string text) {
  OrderedJson tree;
  tree.kind_ = Kind::number;
  tree.text_ = std::move(text);
  return tree;
}

OrderedJson OrderedJson::string(std::string text) {
  OrderedJson tree;
  tree.kind_ = Kind::string;
  tree.text_ = std::move(text);
  return tree;
}

OrderedJson OrderedJson::array(std::vector<OrderedJson> elements) {
  OrderedJson tree;
  tree.kind_ = Kind::array;
  tree.elements_ = std::move(elements);
  return tree;
}

OrderedJson OrderedJson::object(std::vector<OrderedMember> members) {
  OrderedJson tree;
  tree.kind_ = Kind::object;
  tree.members_ = std::move(members);
  return tree;
}

const OrderedJson* OrderedJson::find(std::string_view name) const {
  for (const OrderedMember& member : members_) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

OrderedJson* OrderedJson::find(std::string_view name) {
  for (OrderedMember& member : members_) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

void OrderedJson::set(std::string_view name, OrderedJson value) {
  if (OrderedJson* existing = find(name)) {
    *existing = std::move(value);
    return;
  }
  members_.push_back({std::string(name), std::move(value)});
}

bool OrderedJson::remove(std::string_view name) {
  return std::erase_if(members_, [&](const OrderedMember& member) { return member.name == name; }) > 0;
}

bool operator==(const OrderedJson& a, const OrderedJson& b) {
  return a.kind_ == b.kind_ && a.boolean_ == b.boolean_ && a.text_ == b.text_ && a.elements_ == b.elements_ &&
         a.members_ == b.members_;
}

OrderedJson ordered_from_node(const json::Node& node) {
  using Kind = json::Node::Kind;
  switch (node.kind()) {
    case Kind::null:
      return {};
    case Kind::boolean:
      return OrderedJson::boolean(node.as_bool());
    case Kind::unsigned_integer:
    case Kind::signed_integer:
    case Kind::floating:
      return OrderedJson::number(std::string(node.source()));
    case Kind::string:
      return OrderedJson::string(std::string(node.as_string()));
    case Kind::array: {
      std::vector<OrderedJson> elements;
      elements.reserve(node.size());
      for (const json::Node element : node.elements()) elements.push_back(ordered_from_node(element));
      return OrderedJson::array(std::move(elements));
    }
    case Kind::object:
      break;
  }
  std::vector<OrderedMember> members;
  members.reserve(node.size());
  // Small objects are the rule: a linear look-up beats a map up to a few
  // dozen members; past that, an index keeps a hostile file from going
  // quadratic.
  std::unordered_map<std::string_view, std::size_t> index;
  const bool indexed = node.size() > 32;
  for (const json::Node::Member member : node.members()) {
    const std::string_view name = member.name();
    std::optional<std::size_t> at;
    if (indexed) {
      if (const auto found = index.find(name); found != index.end()) at = found->second;
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == name) at = i;
        if (at) break;
      }
    }
    if (at) {
      members[*at].value = ordered_from_node(member.value);
      continue;
    }
    if (indexed) index.emplace(name, members.size());
    members.push_back({std::string(name), ordered_from_node(member.value)});
  }
  return OrderedJson::object(std::move(members));
}

Result<OrderedJson> parse_ordered_json(std::string_view text) {
  json::Document document;
  ZELTO_TRY_STATUS(json::parse_document(text, document));
  return ordered_from_node(document.root());
}

OrderedJson ordered_from_value(const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::null:
      return {};
    case Kind::boolean:
      return OrderedJson::boolean(value.as_bool());
    case Kind::unsigned_integer:
    case Kind::signed_integer:
    case Kind::floating:
      return OrderedJson::number(json::write_compact(value));
    case Kind::string:
      return OrderedJson::string(value.as_string());
    case Kind::array: {
      std::vector<OrderedJson> elements;
      elements.reserve(value.as_array().size());
      for (const json::Value& element : value.as_array()) elements.push_back(ordered_from_value(element));
      return OrderedJson::array(std::move(elements));
    }
    case Kind::object:
      break;
  }
  std::vector<OrderedMember> members;
  members.reserve(value.as_object().size());
  for (const auto& [name, member] : value.as_object()) members.push_back({name, ordered_from_value(member)});
  return OrderedJson::object(std::move(members));
}

json::Value ordered_to_value(const OrderedJson& tree) {
  using Kind = OrderedJson::Kind;
  switch (tree.kind()) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return tree.as_bool();
    case Kind::number: {
      Result<json::Value> number = json::parse(tree.number_text());
      return number ? std::move(*number) : json::Value(nullptr);
    }
    case Kind::string:
      return tree.as_string();
    case Kind::array: {
      json::Array elements;
      elements.reserve(tree.elements().size());
      for (const OrderedJson& element : tree.elements()) elements.push_back(ordered_to_value(element));
      return elements;
    }
    case Kind::object:
      break;
  }
  std::vector<json::Object::Member> members;
  members.reserve(tree.members().size());
  for (const OrderedMember& member : tree.members()) members.emplace_back(member.name, ordered_to_value(member.value));
  return json::Object::from_members(std::move(members));
}

namespace {

void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

void append_tree(std::string& out, const OrderedJson& tree, std::size_t depth) {
  using Kind = OrderedJson::Kind;
  switch (tree.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += tree.as_bool() ? "true" : "false";
      return;
    case Kind::number:
      out += tree.number_text();
      return;
    case Kind::string:
      json::write_json_string(out, tree.as_string());
      return;
    case Kind::array: {
      if (tree.elements().empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const OrderedJson& element : tree.elements()) {
        if (!first) out += ",\n";
        first = false;
        indent(out, depth + 1);
        append_tree(out, element, depth + 1);
      }
      out += '\n';
      indent(out, depth);
      out += ']';
      return;
    }
    case Kind::object:
      break;
  }
  if (tree.members().empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (const OrderedMember& member : tree.members()) {
    if (!first) out += ",\n";
    first = false;
    indent(out, depth + 1);
    json::write_json_string(out, member.name);
    out += ": ";
    append_tree(out, member.value, depth + 1);
  }
  out += '\n';
  indent(out, depth);
  out += '}';
}

}  // namespace

std::string mcp_json_text(const OrderedJson& tree) {
  std::string out;
  append_tree(out, tree, 0);
  out += '\n';
  return out;
}

std::optional<std::string> scalar_text(const OrderedJson& value) {
  switch (value.kind()) {
    case OrderedJson::Kind::string:
    case OrderedJson::Kind::number:
      return value.as_string();
    case OrderedJson::Kind::boolean:
      return value.as_bool() ? "true" : "false";
    default:
      return std::nullopt;
  }
}

}  // namespace zelto::plugins::mcp_json
