// The compiled form of a schema document: one node per subschema, with the
// keywords it applies already checked and decoded. Nodes point into the
// borrowed schema document for the values they show or compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/src/json/value.hpp"
#include "agent/src/json_schema/schema_regex.hpp"
#include "agent/src/json_schema/validator.hpp"

namespace zelto::json_schema {

using NodeIndex = std::uint32_t;
inline constexpr NodeIndex kNoNode = 0xffffffffu;

// One bit per JSON Schema type name.
enum TypeBit : std::uint8_t {
  kTypeNull = 1,
  kTypeBoolean = 2,
  kTypeInteger = 4,
  kTypeNumber = 8,
  kTypeString = 16,
  kTypeArray = 32,
  kTypeObject = 64,
};

struct PropertyRule {
  std::string_view name;
  NodeIndex node;
};

struct PatternRule {
  std::uint32_t regex;
  NodeIndex node;
};

// A `dependencies` member: either required names or a schema.
struct DependencyRule {
  std::string_view name;
  NodeIndex node = kNoNode;
  std::vector<std::string_view> required;
};

struct Node {
  enum class Kind : std::uint8_t { accept_all, reject_all, reference, keywords };
  Kind kind = Kind::keywords;
  const json::Value* schema = nullptr;
  NodeIndex reference = kNoNode;

  bool has_type = false;
  std::uint8_t types = 0;
  const json::Value* type_value = nullptr;
  const json::Value* enum_value = nullptr;
  const json::Value* const_value = nullptr;

  const json::Value* multiple_of = nullptr;
  const json::Value* maximum = nullptr;
  const json::Value* minimum = nullptr;
  const json::Value* exclusive_maximum = nullptr;  // draft 6 and 7
  const json::Value* exclusive_minimum = nullptr;
  bool maximum_exclusive = false;  // draft 4's boolean form
  bool minimum_exclusive = false;

  std::optional<std::uint64_t> max_length, min_length;
  std::uint32_t pattern = 0xffffffffu;
  const json::Value* pattern_value = nullptr;

  bool items_is_list = false;
  NodeIndex items = kNoNode;
  std::vector<NodeIndex> item_list;
  NodeIndex additional_items = kNoNode;
  std::optional<std::uint64_t> max_items, min_items;
  bool unique_items = false;
  NodeIndex contains = kNoNode;

  std::vector<std::string_view> required;
  std::vector<PropertyRule> properties;
  std::vector<PatternRule> pattern_properties;
  NodeIndex additional_properties = kNoNode;
  std::vector<DependencyRule> dependencies;
  NodeIndex property_names = kNoNode;
  std::optional<std::uint64_t> max_properties, min_properties;

  std::vector<NodeIndex> all_of;
  bool has_any_of = false;
  std::vector<NodeIndex> any_of;
  bool has_one_of = false;
  std::vector<NodeIndex> one_of;
  NodeIndex not_node = kNoNode;
  NodeIndex if_node = kNoNode, then_node = kNoNode, else_node = kNoNode;
};

struct CompiledSchema {
  Draft draft = Draft::draft7;
  NodeIndex root = kNoNode;
  std::vector<Node> nodes;
  std::vector<SchemaRegex> regexes;
  std::unordered_map<const json::Value*, NodeIndex> node_of;
};

// Builds the nodes of `start` and of everything it reaches, `$ref`s
// resolved within `document`.
Result<CompiledSchema> compile_schema(const json::Value& document, const json::Value& start);

}  // namespace zelto::json_schema
