// The compiled form of a schema document: one node per subschema, with the
// keywords it applies already checked and decoded. Nodes point into the
// borrowed schema document for the values they show or compare.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/json/value.hpp"
#include "base/src/json_schema/schema_regex.hpp"
#include "base/src/json_schema/validator.hpp"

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

// A run of entries in one of the CompiledSchema's shared lists, so a node
// holds no containers of its own.
struct Span {
  std::uint32_t begin = 0;
  std::uint32_t size = 0;
  bool empty() const { return size == 0; }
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
  Span required;  // in CompiledSchema::names
};

// Absent limits read as limits that nothing breaks.
inline constexpr std::uint64_t kNoMaximum = ~std::uint64_t{0};

struct Node {
  enum class Kind : std::uint8_t { accept_all, reject_all, reference, keywords };
  Kind kind = Kind::keywords;
  bool has_type = false;
  std::uint8_t types = 0;
  bool maximum_exclusive = false;  // draft 4's boolean form
  bool minimum_exclusive = false;
  bool items_is_list = false;
  bool unique_items = false;
  bool has_any_of = false;
  bool has_one_of = false;
  const json::Value* schema = nullptr;
  NodeIndex reference = kNoNode;

  const json::Value* type_value = nullptr;
  const json::Value* enum_value = nullptr;
  const json::Value* const_value = nullptr;

  const json::Value* multiple_of = nullptr;
  const json::Value* maximum = nullptr;
  const json::Value* minimum = nullptr;
  const json::Value* exclusive_maximum = nullptr;  // drafts 6 and 7
  const json::Value* exclusive_minimum = nullptr;

  std::uint64_t max_length = kNoMaximum;
  std::uint64_t min_length = 0;
  std::uint32_t pattern = 0;
  const json::Value* pattern_value = nullptr;  // null: no pattern

  NodeIndex items = kNoNode;
  Span item_list;  // in node_lists
  NodeIndex additional_items = kNoNode;
  std::uint64_t max_items = kNoMaximum;
  std::uint64_t min_items = 0;
  NodeIndex contains = kNoNode;

  Span required;            // in names
  Span properties;          // in property_rules, ascending by name
  Span pattern_properties;  // in pattern_rules
  NodeIndex additional_properties = kNoNode;
  Span dependencies;  // in dependency_rules
  NodeIndex property_names = kNoNode;
  std::uint64_t max_properties = kNoMaximum;
  std::uint64_t min_properties = 0;

  Span all_of, any_of, one_of;  // in node_lists
  NodeIndex not_node = kNoNode;
  NodeIndex if_node = kNoNode, then_node = kNoNode, else_node = kNoNode;
};

// The node of each compiled schema value, by address: an open-addressing
// table, since a compile per tool call makes hundreds of entries.
class NodeMap {
 public:
  const NodeIndex* find(const json::Value* value) const;
  // `value` must not be in the map yet.
  void insert(const json::Value* value, NodeIndex node);

 private:
  struct Slot {
    const json::Value* value = nullptr;
    NodeIndex node = kNoNode;
  };
  std::size_t slot_of(const json::Value* value) const;
  void grow();
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct CompiledSchema {
  Draft draft = Draft::draft7;
  NodeIndex root = kNoNode;
  std::vector<Node> nodes;
  std::vector<SchemaRegex> regexes;
  NodeMap node_of;
  std::vector<NodeIndex> node_lists;
  std::vector<std::string_view> names;
  std::vector<PropertyRule> property_rules;
  std::vector<PatternRule> pattern_rules;
  std::vector<DependencyRule> dependency_rules;

  std::span<const NodeIndex> list(Span span) const { return {node_lists.data() + span.begin, span.size}; }
  std::span<const std::string_view> name_list(Span span) const { return {names.data() + span.begin, span.size}; }
  std::span<const PropertyRule> property_list(Span span) const {
    return {property_rules.data() + span.begin, span.size};
  }
  std::span<const PatternRule> pattern_list(Span span) const { return {pattern_rules.data() + span.begin, span.size}; }
  std::span<const DependencyRule> dependency_list(Span span) const {
    return {dependency_rules.data() + span.begin, span.size};
  }
};

// Builds the nodes of `start` and of everything it reaches, `$ref`s
// resolved within `document`.
Result<CompiledSchema> compile_schema(const json::Value& document, const json::Value& start);

}  // namespace zelto::json_schema
