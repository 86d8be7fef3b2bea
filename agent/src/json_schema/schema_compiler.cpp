// Compiles a schema document into nodes, checking every keyword that the
// draft applies. The work list makes compilation iterative, so neither deep
// nesting nor long `$ref` chains recurse.
#include <cmath>
#include <fmt/format.h>
#include <string>
#include <unordered_map>

#include "agent/src/json_schema/compiled_schema.hpp"
#include "agent/src/json_schema/schema_index.hpp"

namespace zelto::json_schema {
namespace {

struct TypeName {
  std::string_view name;
  std::uint8_t bit;
};
constexpr TypeName kTypeNames[] = {
    {"null", kTypeNull},     {"boolean", kTypeBoolean}, {"integer", kTypeInteger}, {"number", kTypeNumber},
    {"string", kTypeString}, {"array", kTypeArray},     {"object", kTypeObject},
};

std::optional<std::uint8_t> type_bit(std::string_view name) {
  for (const TypeName& type : kTypeNames) {
    if (type.name == name) return type.bit;
  }
  return std::nullopt;
}

// Accepts a float with a whole value as well, so 3.0 gives 3, while 2.5 and -1 give nullopt.
std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
  if (auto n = value.as_u64()) return n;
  if (value.is_float()) {
    double d = *value.as_f64();
    // The upper bound is 2^64, the first double too large for the type. Casting it would be
    // undefined behaviour, so it is refused before the conversion.
    if (std::isfinite(d) && d >= 0 && std::floor(d) == d && d < 18446744073709551616.0) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::nullopt;
}

// Escapes character by character in one pass, so the tilde of an added ~1 is not escaped again:
// a/b~c becomes /a~1b~0c.
void append_pointer_token(std::string& out, std::string_view token) {
  out.push_back('/');
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
}

// The JSON Pointer of `target` inside `document`, as a URI fragment; only
// computed for the message of a schema that does not compile.
std::string fragment_of(const json::Value& document, const json::Value* target) {
  struct Step {
    const json::Value* value;
    std::string pointer;
  };
  std::vector<Step> stack{{&document, ""}};
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    // Compares addresses, not contents, so of two equal subschemas the right one is named.
    // `target` must therefore be the value inside the document and not a copy of it.
    if (step.value == target) return "#" + step.pointer;
    if (step.value->is_object()) {
      for (const auto& [key, member] : step.value->as_object()) {
        std::string pointer = step.pointer;
        append_pointer_token(pointer, key);
        stack.push_back({&member, std::move(pointer)});
      }
    } else if (step.value->is_array()) {
      const json::Array& elements = step.value->as_array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        stack.push_back({&elements[i], step.pointer + "/" + std::to_string(i)});
      }
    }
  }
  // Reached when the target is not inside the document; the root gives the same text.
  return "#";
}

// Compiles from a work list: node_for gives a schema its index and queues it, and build later
// fills that index and queues the schemas it finds below it or through a reference. Once the list
// is empty, each node is complete and the cycle check can run. An object compiles one schema,
// because run() moves the result out.
class Compiler {
 public:
  Compiler(const json::Value& document, const json::Value& start)
      : document_(document), draft_(draft_of(document)), index_(document, draft_) {
    out_.draft = draft_;
    auto place = index_.find(start);
    // When the index does not know `start`, it is treated as a top-level schema, with the
    // document's base URI and depth 0.
    std::string base = place ? place->base : index_.document_base();
    std::uint32_t depth = place ? place->depth : 0;
    start_ = &start;
    start_base_ = std::move(base);
    start_depth_ = depth;
  }

  Result<CompiledSchema> run() {
    auto root = node_for(*start_, start_base_, start_depth_, "the schema");
    if (!root.ok()) return std::move(root).error();
    out_.root = *root;
    while (!pending_.empty()) {
      // Taken off the list before the call, since build() pushes to pending_ and could move the
      // element it is reading.
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      if (auto built = build(next); !built.ok()) return std::move(built).error();
    }
    // Needs the finished nodes, because a reference may lead to a node that is built later than
    // the one holding it.
    if (auto acyclic = check_cycles(); !acyclic.ok()) return std::move(acyclic).error();
    return std::move(out_);
  }

 private:
  struct Pending {
    NodeIndex index;
    const json::Value* value;
    std::string base;
    std::uint32_t depth;
  };

  Failure refuse(const json::Value& where, std::string_view why) const {
    return fail(fmt::format("{} at {}", why, fragment_of(document_, &where)));
  }

  // The node of the schema `value`, which sits under `keyword` in a schema
  // whose base URI is `parent_base`; queued for building when new.
  Result<NodeIndex> node_for(const json::Value& value, const std::string& parent_base, std::uint32_t depth,
                             std::string_view keyword, bool boolean_in_draft4 = false) {
    // Draft 4 has no boolean schemas except under additionalItems and additionalProperties, whose
    // callers pass the flag.
    bool booleans = draft_ != Draft::draft4 || boolean_in_draft4;
    if (!value.is_object() && !(booleans && value.is_bool())) {
      return refuse(value, fmt::format("{} is not a schema", keyword));
    }
    // A $ref passes the depth of its target, not that of the referring schema plus one, so a long
    // chain of references does not add up to the limit.
    if (depth > kMaxSchemaDepth) {
      return refuse(value, fmt::format("schemas nest deeper than {} levels", kMaxSchemaDepth));
    }
    // Schemas are known by address, so one reached by several paths is built once. This also ends
    // recursion: when {"properties":{"child":{"$ref":"#"}}} is compiled from its root, the
    // reference finds the root's index and queues nothing.
    auto known = out_.node_of.find(&value);
    if (known != out_.node_of.end()) return known->second;
    auto index = static_cast<NodeIndex>(out_.nodes.size());
    // Reserves the slot now, so that other nodes can refer to the index before build() has filled
    // it.
    out_.nodes.emplace_back();
    out_.nodes.back().schema = &value;
    out_.node_of.emplace(&value, index);
    auto place = index_.find(value);
    // The base URI that the index has for this schema comes first; the parent's is the fallback
    // for a value the index does not hold.
    pending_.push_back({index, &value, place ? place->base : parent_base, depth});
    return index;
  }

  Status build(const Pending& pending) {
    const json::Value& schema = *pending.value;
    // Filled as a local and moved into place at the end. The keyword steps call node_for, which
    // can grow out_.nodes and would leave a reference to the slot dangling.
    Node node;
    node.schema = &schema;
    if (schema.is_bool()) {
      node.kind = schema.as_bool() ? Node::Kind::accept_all : Node::Kind::reject_all;
      out_.nodes[pending.index] = std::move(node);
      return {};
    }
    // A $ref hides the keywords beside it: the function returns before they are read or checked.
    if (const json::Value* reference = schema.find("$ref")) {
      if (!reference->is_string()) return refuse(*reference, "$ref is not a string");
      auto target = index_.resolve(reference->as_string(), pending.base);
      if (!target.ok()) return refuse(*reference, target.error().message());
      node.kind = Node::Kind::reference;
      ZELTO_TRY_STATUS(set(node.reference, *target->value, target->base, target->depth, "the $ref target"));
      out_.nodes[pending.index] = std::move(node);
      // Definitions beside a $ref are reached through pointers only.
      return {};
    }
    Scope scope{schema, pending.base, pending.depth + 1};
    ZELTO_TRY_STATUS(annotations(scope));
    ZELTO_TRY_STATUS(generic_keywords(scope, node));
    ZELTO_TRY_STATUS(number_keywords(scope, node));
    ZELTO_TRY_STATUS(string_keywords(scope, node));
    ZELTO_TRY_STATUS(array_keywords(scope, node));
    ZELTO_TRY_STATUS(object_keywords(scope, node));
    ZELTO_TRY_STATUS(combinator_keywords(scope, node));
    out_.nodes[pending.index] = std::move(node);
    return {};
  }

  struct Scope {
    const json::Value& schema;
    const std::string& base;
    std::uint32_t child_depth;
    const json::Value* find(std::string_view key) const { return schema.find(key); }
  };

  // `slot` keeps its old value on failure. It may be a field of the local node, but not of an
  // element of out_.nodes, which node_for can move.
  Status set(NodeIndex& slot, const json::Value& value, const std::string& base, std::uint32_t depth,
             std::string_view keyword, bool boolean_in_draft4 = false) {
    auto node = node_for(value, base, depth, keyword, boolean_in_draft4);
    if (!node.ok()) return std::move(node).error();
    slot = *node;
    return {};
  }

  Status subschema(const Scope& scope, std::string_view keyword, NodeIndex& slot,
                   bool boolean_in_draft4 = false) {
    const json::Value* value = scope.find(keyword);
    if (value == nullptr) return {};
    return set(slot, *value, scope.base, scope.child_depth, keyword, boolean_in_draft4);
  }

  Status schema_list(const Scope& scope, std::string_view keyword, std::vector<NodeIndex>& nodes,
                     bool* present = nullptr) {
    const json::Value* value = scope.find(keyword);
    if (value == nullptr) return {};
    if (!value->is_array()) return refuse(*value, fmt::format("{} is not an array", keyword));
    // Lets the node tell an empty list from an absent one, as both leave `nodes` empty.
    if (present != nullptr) *present = true;
    for (const json::Value& element : value->as_array()) {
      NodeIndex index = kNoNode;
      ZELTO_TRY_STATUS(set(index, element, scope.base, scope.child_depth, keyword));
      nodes.push_back(index);
    }
    return {};
  }

  // Has three outcomes: null for an absent keyword, an error for a value of another kind,
  // otherwise the object. Callers test for null before they use it.
  Result<const json::Object*> object_member(const Scope& scope, std::string_view keyword) const {
    const json::Value* value = scope.find(keyword);
    if (value == nullptr) return static_cast<const json::Object*>(nullptr);
    if (!value->is_object()) return refuse(*value, fmt::format("{} is not an object", keyword));
    return &value->as_object();
  }

  Status count(const Scope& scope, std::string_view keyword, std::optional<std::uint64_t>& slot) const {
    const json::Value* value = scope.find(keyword);
    if (value == nullptr) return {};
    slot = non_negative_integer(*value);
    if (!slot) return refuse(*value, fmt::format("{} is not a non-negative integer", keyword));
    return {};
  }

  // Keeps the value itself and not a double, so a large integer limit such as 9007199254740993 is
  // not rounded.
  Status number(const Scope& scope, std::string_view keyword, const json::Value*& slot) const {
    const json::Value* value = scope.find(keyword);
    if (value == nullptr) return {};
    if (!value->is_number()) return refuse(*value, fmt::format("{} is not a number", keyword));
    slot = value;
    return {};
  }

  // Equal patterns share one compiled regex, whether they come from pattern or patternProperties.
  // Nodes hold an index because the vector moves its elements as it grows.
  Result<std::uint32_t> regex(const json::Value& where, const std::string& pattern) {
    auto known = regex_of_.find(pattern);
    if (known != regex_of_.end()) return known->second;
    auto compiled = SchemaRegex::compile(pattern);
    if (!compiled.ok()) {
      return refuse(where, fmt::format("pattern \"{}\" does not compile: {}", pattern, compiled.error().message()));
    }
    auto index = static_cast<std::uint32_t>(out_.regexes.size());
    out_.regexes.push_back(std::move(*compiled));
    regex_of_.emplace(pattern, index);
    return index;
  }

  Status string_list(const json::Value& value, std::string_view keyword,
                     std::vector<std::string_view>& names) const {
    if (!value.is_array()) return refuse(value, fmt::format("{} is not an array", keyword));
    for (const json::Value& element : value.as_array()) {
      if (!element.is_string()) return refuse(element, fmt::format("{} holds a value that is not a string", keyword));
      names.push_back(element.as_string());
    }
    return {};
  }

  Status annotations(const Scope& scope) {
    for (std::string_view keyword : {"$schema", draft_ == Draft::draft4 ? "id" : "$id"}) {
      const json::Value* value = scope.find(keyword);
      if (value != nullptr && !value->is_string()) return refuse(*value, fmt::format("{} is not a string", keyword));
    }
    // Definitions are checked even when nothing refers to them, so a broken
    // schema is refused the same way wherever the fault sits.
    if (const json::Object* definitions = ZELTO_TRY(object_member(scope, "definitions"))) {
      for (const auto& [name, member] : *definitions) {
        // The index is dropped; the call is made for its checks and to queue the definition. A
        // $ref to it later finds the same node through node_of.
        NodeIndex ignored = kNoNode;
        ZELTO_TRY_STATUS(set(ignored, member, scope.base, scope.child_depth, "a definition"));
      }
    }
    return {};
  }

  Status generic_keywords(const Scope& scope, Node& node) {
    if (const json::Value* type = scope.find("type")) {
      // Kept apart from `types`, since an empty type array leaves the bits at 0 and still differs
      // from having no type keyword.
      node.has_type = true;
      node.type_value = type;
      auto add = [&](const json::Value& name) -> Status {
        if (!name.is_string()) return refuse(name, "type names must be strings");
        auto bit = type_bit(name.as_string());
        if (!bit) return refuse(name, fmt::format("unknown type name \"{}\"", name.as_string()));
        // ["string","null"] gives 16 | 1 = 17; a repeated name changes nothing.
        node.types |= *bit;
        return {};
      };
      if (type->is_array()) {
        for (const json::Value& name : type->as_array()) ZELTO_TRY_STATUS(add(name));
      } else {
        ZELTO_TRY_STATUS(add(*type));
      }
    }
    if (const json::Value* enumeration = scope.find("enum")) {
      if (!enumeration->is_array()) return refuse(*enumeration, "enum is not an array");
      node.enum_value = enumeration;
    }
    // A null pointer means that there is no const, while "const": null gives a pointer to a null
    // value. Draft 4 has no such keyword, so it is ignored there.
    if (draft_ != Draft::draft4) node.const_value = scope.find("const");
    return {};
  }

  Status number_keywords(const Scope& scope, Node& node) {
    ZELTO_TRY_STATUS(number(scope, "multipleOf", node.multiple_of));
    // Zero and negative divisors are refused here, so a finished node has either no multipleOf or
    // a positive one.
    if (node.multiple_of != nullptr && !(*node.multiple_of->as_f64() > 0)) {
      return refuse(*node.multiple_of, "multipleOf is not above zero");
    }
    ZELTO_TRY_STATUS(number(scope, "maximum", node.maximum));
    ZELTO_TRY_STATUS(number(scope, "minimum", node.minimum));
    // In draft 4 these keywords are booleans that sharpen maximum and minimum; later drafts make
    // them limits of their own. The same name thus fills different fields depending on the draft.
    if (draft_ == Draft::draft4) {
      for (auto [keyword, flag] : {std::pair{"exclusiveMaximum", &node.maximum_exclusive},
                                   std::pair{"exclusiveMinimum", &node.minimum_exclusive}}) {
        const json::Value* value = scope.find(keyword);
        if (value == nullptr) continue;
        if (!value->is_bool()) return refuse(*value, fmt::format("{} is not a boolean", keyword));
        *flag = value->as_bool();
      }
    } else {
      ZELTO_TRY_STATUS(number(scope, "exclusiveMaximum", node.exclusive_maximum));
      ZELTO_TRY_STATUS(number(scope, "exclusiveMinimum", node.exclusive_minimum));
    }
    return {};
  }

  Status string_keywords(const Scope& scope, Node& node) {
    ZELTO_TRY_STATUS(count(scope, "maxLength", node.max_length));
    ZELTO_TRY_STATUS(count(scope, "minLength", node.min_length));
    if (const json::Value* pattern = scope.find("pattern")) {
      if (!pattern->is_string()) return refuse(*pattern, "pattern is not a string");
      node.pattern = ZELTO_TRY(regex(*pattern, pattern->as_string()));
      node.pattern_value = pattern;
    }
    return {};
  }

  Status array_keywords(const Scope& scope, Node& node) {
    if (const json::Value* items = scope.find("items")) {
      // The array form gives each position its own schema, the other form one schema for all
      // elements. The flag is set before the list is read, so an empty list still counts as a
      // list.
      if (items->is_array()) {
        node.items_is_list = true;
        ZELTO_TRY_STATUS(schema_list(scope, "items", node.item_list));
      } else {
        ZELTO_TRY_STATUS(set(node.items, *items, scope.base, scope.child_depth, "items"));
      }
    }
    ZELTO_TRY_STATUS(subschema(scope, "additionalItems", node.additional_items, true));
    ZELTO_TRY_STATUS(count(scope, "maxItems", node.max_items));
    ZELTO_TRY_STATUS(count(scope, "minItems", node.min_items));
    if (const json::Value* unique = scope.find("uniqueItems")) {
      if (!unique->is_bool()) return refuse(*unique, "uniqueItems is not a boolean");
      node.unique_items = unique->as_bool();
    }
    if (draft_ != Draft::draft4) ZELTO_TRY_STATUS(subschema(scope, "contains", node.contains));
    return {};
  }

  Status object_keywords(const Scope& scope, Node& node) {
    if (const json::Value* required = scope.find("required")) {
      ZELTO_TRY_STATUS(string_list(*required, "required", node.required));
    }
    if (const json::Object* properties = ZELTO_TRY(object_member(scope, "properties"))) {
      for (const auto& [name, member] : *properties) {
        NodeIndex index = kNoNode;
        ZELTO_TRY_STATUS(set(index, member, scope.base, scope.child_depth, "a property schema"));
        node.properties.push_back({name, index});
      }
    }
    if (const json::Object* patterns = ZELTO_TRY(object_member(scope, "patternProperties"))) {
      // A pattern is a member's key and has no value of its own to point at, so a regex failure is
      // reported at the whole patternProperties object.
      const json::Value& where = *scope.find("patternProperties");
      for (const auto& [pattern, member] : *patterns) {
        std::uint32_t compiled = ZELTO_TRY(regex(where, pattern));
        NodeIndex index = kNoNode;
        ZELTO_TRY_STATUS(set(index, member, scope.base, scope.child_depth, "a patternProperties schema"));
        node.pattern_properties.push_back({compiled, index});
      }
    }
    ZELTO_TRY_STATUS(subschema(scope, "additionalProperties", node.additional_properties, true));
    if (const json::Object* dependencies = ZELTO_TRY(object_member(scope, "dependencies"))) {
      for (const auto& [name, member] : *dependencies) {
        DependencyRule rule;
        rule.name = name;
        // An array lists names and leaves rule.node at kNoNode; anything else has to be a schema.
        // same_instance_edges relies on that difference.
        if (member.is_array()) {
          ZELTO_TRY_STATUS(string_list(member, "a dependencies list", rule.required));
        } else {
          ZELTO_TRY_STATUS(set(rule.node, member, scope.base, scope.child_depth, "a dependencies schema"));
        }
        node.dependencies.push_back(std::move(rule));
      }
    }
    if (draft_ != Draft::draft4) ZELTO_TRY_STATUS(subschema(scope, "propertyNames", node.property_names));
    ZELTO_TRY_STATUS(count(scope, "maxProperties", node.max_properties));
    ZELTO_TRY_STATUS(count(scope, "minProperties", node.min_properties));
    return {};
  }

  Status combinator_keywords(const Scope& scope, Node& node) {
    // allOf needs no presence flag, because an empty list and an absent one both demand nothing.
    ZELTO_TRY_STATUS(schema_list(scope, "allOf", node.all_of));
    ZELTO_TRY_STATUS(schema_list(scope, "anyOf", node.any_of, &node.has_any_of));
    ZELTO_TRY_STATUS(schema_list(scope, "oneOf", node.one_of, &node.has_one_of));
    ZELTO_TRY_STATUS(subschema(scope, "not", node.not_node));
    // In the other drafts these three names are left unread, so a malformed `if` is not refused
    // there.
    if (draft_ == Draft::draft7) {
      ZELTO_TRY_STATUS(subschema(scope, "if", node.if_node));
      ZELTO_TRY_STATUS(subschema(scope, "then", node.then_node));
      ZELTO_TRY_STATUS(subschema(scope, "else", node.else_node));
    }
    return {};
  }

  // Schemas applied to the same instance as their parent. A cycle among
  // them would recurse forever on any instance, so it is refused.
  template <class Visit>
  static void same_instance_edges(const Node& node, Visit&& visit) {
    // Properties, items and contains are left out because they move on to a smaller part of the
    // instance, so recursion through them ends with the data.
    if (node.reference != kNoNode) visit(node.reference);
    for (NodeIndex child : node.all_of) visit(child);
    for (NodeIndex child : node.any_of) visit(child);
    for (NodeIndex child : node.one_of) visit(child);
    for (NodeIndex child : {node.not_node, node.if_node, node.then_node, node.else_node}) {
      if (child != kNoNode) visit(child);
    }
    for (const DependencyRule& rule : node.dependencies) {
      if (rule.node != kNoNode) visit(rule.node);
    }
  }

  // Depth-first search with its own stack instead of recursion. `open` marks the nodes on the
  // current path, so meeting one again is a cycle; a `done` node may be shared by several parents.
  // For {"allOf":[{"$ref":"#"}]} node 0 leads to 1 and 1 back to 0, which is still open, so the
  // schema is refused.
  Status check_cycles() const {
    enum class Mark : std::uint8_t { unseen, open, done };
    std::vector<Mark> marks(out_.nodes.size(), Mark::unseen);
    struct Frame {
      NodeIndex node;
      std::vector<NodeIndex> children;
      std::size_t next = 0;
    };
    // Tries each node as a start, since schemas joined through properties or items have no edge
    // between them here.
    for (NodeIndex start = 0; start < out_.nodes.size(); ++start) {
      if (marks[start] != Mark::unseen) continue;
      std::vector<Frame> stack;
      auto open = [&](NodeIndex index) {
        marks[index] = Mark::open;
        Frame frame{index, {}, 0};
        same_instance_edges(out_.nodes[index], [&](NodeIndex child) { frame.children.push_back(child); });
        stack.push_back(std::move(frame));
      };
      open(start);
      while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
          marks[top.node] = Mark::done;
          stack.pop_back();
          continue;
        }
        NodeIndex child = top.children[top.next++];
        if (marks[child] == Mark::open) {
          return refuse(*out_.nodes[child].schema, "$ref cycle that consumes no part of the instance");
        }
        // The push may move the frames and leave `top` dangling, so nothing uses it after this
        // call.
        if (marks[child] == Mark::unseen) open(child);
      }
    }
    return {};
  }

  const json::Value& document_;
  Draft draft_;
  // Has to stay declared after draft_, because members are initialised in declaration order and
  // the index is built from the draft.
  SchemaIndex index_;
  CompiledSchema out_;
  std::vector<Pending> pending_;
  std::unordered_map<std::string, std::uint32_t> regex_of_;
  const json::Value* start_ = nullptr;
  std::string start_base_;
  std::uint32_t start_depth_ = 0;
};

}  // namespace

// The result points into `document`, which must stay alive and in place for as long as the
// compiled schema is used.
Result<CompiledSchema> compile_schema(const json::Value& document, const json::Value& start) {
  return Compiler(document, start).run();
}

}  // namespace zelto::json_schema
