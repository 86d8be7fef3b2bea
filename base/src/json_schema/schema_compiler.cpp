// Compiles a schema document into nodes, checking every keyword that the
// draft applies. The work list makes compilation iterative, so neither deep
// nesting nor long `$ref` chains recurse.
#include <cmath>
#include <fmt/format.h>
#include <string>
#include <unordered_map>

#include "base/src/json_schema/compiled_schema.hpp"
#include "base/src/json_schema/schema_ids.hpp"
#include "base/src/json_schema/schema_keywords.hpp"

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

// Reads 3 and 3.0 alike as 3, and gives nothing for -1, 2.5 or a non-number. The upper bound is
// 2^64, from which the cast to u64 would be undefined.
std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
  if (auto n = value.as_u64()) return n;
  if (value.is_float()) {
    double d = *value.as_f64();
    if (std::isfinite(d) && d >= 0 && std::floor(d) == d && d < 18446744073709551616.0) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::nullopt;
}

// Escapes one character at a time, so the ~ it writes is not escaped again: the key a/b~c becomes
// /a~1b~0c.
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
    // Matched by address, not by content, so of two subschemas with the same text the message
    // names the one that failed.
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
  // Reached when target is not inside document; the text is then the same as for the document's
  // root.
  return "#";
}

// Every step returns whether it succeeded; the first failure is kept in
// `failure_` (building a Status per keyword would cost more than the check).
class Compiler {
 public:
  Compiler(const json::Value& document, const json::Value& start)
      : document_(document), draft_(draft_of(document)), ids_(document, draft_), start_(&start) {
    out_.draft = draft_;
    out_.nodes.reserve(64);
    // A start inside the document takes over the base and depth that hold at its place, so its
    // relative references resolve as they would from the root.
    if (&start != &document) {
      if (auto place = ids_.locate(start)) {
        start_base_ = place->base;
        start_depth_ = place->depth;
      }
    }
  }

  // Queues the start schema, then builds nodes until none is pending; each build may queue more.
  // Works once per Compiler, since the result and the failure are moved out.
  Result<CompiledSchema> run() {
    NodeIndex root = kNoNode;
    bool built = node_for(root, *start_, start_base_, start_depth_, "the schema");
    while (built && !pending_.empty()) {
      // Copied out before the pop, because build pushes onto pending_ and may move its elements.
      Pending next = pending_.back();
      pending_.pop_back();
      built = build(next);
    }
    // Waits until the queue is empty, when the nodes and the edges between them are complete.
    if (built) built = check_cycles();
    // A false result comes from refuse somewhere below, so failure_ is set here. A new step that
    // returns false must go through refuse as well.
    if (!built) return std::move(*failure_);
    out_.root = root;
    return std::move(out_);
  }

 private:
  // A node that has its index but not its content yet. base is the one in force around the schema,
  // before any id of its own is applied.
  struct Pending {
    NodeIndex index;
    const json::Value* value;
    BaseId base;
    std::uint32_t depth;
  };

  // What the keyword steps of one schema share. Here base already includes the schema's own id,
  // and child_depth is one more than its depth. It refers to the members in build and must not
  // outlive that call.
  struct Scope {
    const KeywordMembers& members;
    BaseId base;
    std::uint32_t child_depth;
    const json::Value* operator[](Keyword keyword) const { return members[keyword]; }
  };

  // Returns false so that a caller can record the failure and leave in one statement. The document
  // walk for the pointer is paid only here, once per compilation.
  bool refuse(const json::Value& where, std::string_view why) {
    failure_.emplace(fmt::format("{} at {}", why, fragment_of(document_, &where)));
    return false;
  }

  // The node of the schema `value`, which stands where `base` is in force,
  // `depth` schemas deep; queued for building when new.
  bool node_for(NodeIndex& slot, const json::Value& value, BaseId base, std::uint32_t depth, std::string_view what,
                bool boolean_in_draft4 = false) {
    // Draft 4 has no boolean schemas in general; it takes true and false only under
    // additionalItems and additionalProperties, whose callers pass the flag.
    bool booleans = draft_ != Draft::draft4 || boolean_in_draft4;
    if (!value.is_object() && !(booleans && value.is_bool())) {
      return refuse(value, fmt::format("{} is not a schema", what));
    }
    if (depth > kMaxSchemaDepth) {
      return refuse(value, fmt::format("schemas nest deeper than {} levels", kMaxSchemaDepth));
    }
    // A schema reached twice keeps one node, which is also what ends recursive schemas. With
    // {"properties": {"next": {"$ref": "#"}}} the root is node 0 and next is node 1, whose target
    // is found here as node 0 and not queued again.
    if (const NodeIndex* known = out_.node_of.find(&value)) {
      slot = *known;
      return true;
    }
    // The index is fixed before the node is built, so a parent can store it now; an empty node
    // holds the place until build overwrites it.
    slot = static_cast<NodeIndex>(out_.nodes.size());
    out_.nodes.emplace_back();
    out_.node_of.insert(&value, slot);
    pending_.push_back({slot, &value, base, depth});
    return true;
  }

  bool build(const Pending& pending) {
    const json::Value& schema = *pending.value;
    // Filled as a local and stored by index at the end. node_for may grow out_.nodes and move its
    // elements, so a reference into that vector, or a slot passed down from it, would dangle.
    Node node;
    node.schema = &schema;
    if (schema.is_bool()) {
      node.kind = schema.as_bool() ? Node::Kind::accept_all : Node::Kind::reject_all;
      out_.nodes[pending.index] = node;
      return true;
    }
    KeywordMembers members(schema);
    if (const json::Value* reference = members[Keyword::ref]) {
      // Beside a $ref every keyword is ignored; definitions there are
      // reached through pointers only.
      if (!reference->is_string()) return refuse(*reference, "$ref is not a string");
      // Resolved against the base from outside this schema, since an id beside $ref is ignored
      // like the other keywords.
      auto target = ids_.resolve(reference->as_string(), pending.base);
      if (!target.ok()) return refuse(*reference, target.error().message());
      node.kind = Node::Kind::reference;
      // The target is queued with the base and depth of its own place, not those of the reference,
      // so its node comes out the same by whichever route it is reached first.
      if (!node_for(node.reference, *target->value, target->base, target->depth, "the $ref target")) return false;
      out_.nodes[pending.index] = node;
      return true;
    }
    const json::Value* id = members[draft_ == Draft::draft4 ? Keyword::legacy_id : Keyword::id];
    // The id is entered before the keywords are read, because the subschemas they queue need the
    // base it sets.
    Scope scope{members, ids_.enter(schema, id, pending.base, pending.depth), pending.depth + 1};
    // Stops at the first step that fails, so the order of the steps decides which fault is
    // reported when a schema has several.
    bool built = annotations(scope, id) && generic_keywords(scope, node) && number_keywords(scope, node) &&
                 string_keywords(scope, node) && array_keywords(scope, node) && object_keywords(scope, node) &&
                 combinator_keywords(scope, node);
    if (built) out_.nodes[pending.index] = node;
    return built;
  }

  // An absent keyword succeeds and leaves slot as it was, which for a fresh node is kNoNode.
  bool subschema(const Scope& scope, Keyword keyword, NodeIndex& slot, bool boolean_in_draft4 = false) {
    const json::Value* value = scope[keyword];
    if (value == nullptr) return true;
    return node_for(slot, *value, scope.base, scope.child_depth, keyword_name(keyword), boolean_in_draft4);
  }

  // Appends the indices of the schemas in order and records their run as a span. present tells an
  // empty array from an absent keyword, which both leave the size at 0.
  bool schema_list(const Scope& scope, Keyword keyword, Span& span, bool* present = nullptr) {
    const json::Value* value = scope[keyword];
    if (value == nullptr) return true;
    if (!value->is_array()) return refuse(*value, fmt::format("{} is not an array", keyword_name(keyword)));
    if (present != nullptr) *present = true;
    span.begin = static_cast<std::uint32_t>(out_.node_lists.size());
    for (const json::Value& element : value->as_array()) {
      NodeIndex index = kNoNode;
      // Only queues the element, so no other list is appended to node_lists before this one ends
      // and the run stays contiguous. Building children right here would break that.
      if (!node_for(index, element, scope.base, scope.child_depth, keyword_name(keyword))) return false;
      out_.node_lists.push_back(index);
    }
    span.size = static_cast<std::uint32_t>(out_.node_lists.size() - span.begin);
    return true;
  }

  // The object under `keyword`, null when absent; false when not an object.
  bool object_member(const Scope& scope, Keyword keyword, const json::Object*& object) {
    object = nullptr;
    const json::Value* value = scope[keyword];
    if (value == nullptr) return true;
    if (!value->is_object()) return refuse(*value, fmt::format("{} is not an object", keyword_name(keyword)));
    object = &value->as_object();
    return true;
  }

  // When the keyword is absent, slot keeps its default from Node, a limit that nothing breaks.
  bool count(const Scope& scope, Keyword keyword, std::uint64_t& slot) {
    const json::Value* value = scope[keyword];
    if (value == nullptr) return true;
    auto n = non_negative_integer(*value);
    if (!n) return refuse(*value, fmt::format("{} is not a non-negative integer", keyword_name(keyword)));
    slot = *n;
    return true;
  }

  bool number(const Scope& scope, Keyword keyword, const json::Value*& slot) {
    const json::Value* value = scope[keyword];
    if (value == nullptr) return true;
    if (!value->is_number()) return refuse(*value, fmt::format("{} is not a number", keyword_name(keyword)));
    // Keeps a pointer into the document rather than a copy, so the number retains its kind for
    // exact comparison and for messages.
    slot = value;
    return true;
  }

  bool regex(const json::Value& where, const std::string& pattern, std::uint32_t& slot) {
    // One compiled regex per distinct pattern text.
    if (auto known = regex_of_.find(pattern); known != regex_of_.end()) {
      slot = known->second;
      return true;
    }
    auto compiled = SchemaRegex::compile(pattern);
    if (!compiled.ok()) {
      return refuse(where, fmt::format("pattern \"{}\" does not compile: {}", pattern, compiled.error().message()));
    }
    slot = static_cast<std::uint32_t>(out_.regexes.size());
    out_.regexes.push_back(std::move(*compiled));
    // The map key is a view of pattern, so callers must pass a string that the document owns, not
    // a temporary.
    regex_of_.emplace(pattern, slot);
    return true;
  }

  // Appends views of the strings to the shared names list. A bad element may leave earlier names
  // behind, which does not matter because the compilation ends there.
  bool string_list(const json::Value& value, std::string_view what, Span& span) {
    if (!value.is_array()) return refuse(value, fmt::format("{} is not an array", what));
    span.begin = static_cast<std::uint32_t>(out_.names.size());
    for (const json::Value& element : value.as_array()) {
      if (!element.is_string()) return refuse(element, fmt::format("{} holds a value that is not a string", what));
      out_.names.push_back(element.as_string());
    }
    span.size = static_cast<std::uint32_t>(out_.names.size() - span.begin);
    return true;
  }

  bool annotations(const Scope& scope, const json::Value* id) {
    if (const json::Value* schema = scope[Keyword::schema]; schema != nullptr && !schema->is_string()) {
      return refuse(*schema, "$schema is not a string");
    }
    if (id != nullptr && !id->is_string()) {
      return refuse(*id, fmt::format("{} is not a string", draft_ == Draft::draft4 ? "id" : "$id"));
    }
    // Definitions are checked even when nothing refers to them, so a broken
    // schema is refused the same way wherever the fault sits.
    const json::Object* definitions = nullptr;
    if (!object_member(scope, Keyword::definitions, definitions)) return false;
    if (definitions != nullptr) {
      for (const auto& [name, member] : *definitions) {
        // The index is dropped, but the node stays in node_of, so a later $ref to this definition
        // finds it instead of building a second one.
        NodeIndex ignored = kNoNode;
        if (!node_for(ignored, member, scope.base, scope.child_depth, "a definition")) return false;
      }
    }
    return true;
  }

  bool generic_keywords(const Scope& scope, Node& node) {
    if (const json::Value* type = scope[Keyword::type]) {
      // Kept apart from the bits because an empty type array leaves types at 0, which is not the
      // same as having no type keyword.
      node.has_type = true;
      node.type_value = type;
      auto add = [&](const json::Value& name) {
        if (!name.is_string()) return refuse(name, "type names must be strings");
        auto bit = type_bit(name.as_string());
        if (!bit) return refuse(name, fmt::format("unknown type name \"{}\"", name.as_string()));
        // Bits are combined, so repeated names do no harm; ["string", "null"] gives 16 | 1 = 17.
        node.types |= *bit;
        return true;
      };
      if (type->is_array()) {
        for (const json::Value& name : type->as_array()) {
          if (!add(name)) return false;
        }
      } else if (!add(*type)) {
        return false;
      }
    }
    if (const json::Value* enumeration = scope[Keyword::enumeration]) {
      if (!enumeration->is_array()) return refuse(*enumeration, "enum is not an array");
      node.enum_value = enumeration;
    }
    // The constant may be any JSON value, null included; only a null pointer means there is none.
    // Draft 4 has no const, so there it is ignored.
    if (draft_ != Draft::draft4) node.const_value = scope[Keyword::constant];
    return true;
  }

  bool number_keywords(const Scope& scope, Node& node) {
    if (!number(scope, Keyword::multiple_of, node.multiple_of)) return false;
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with zero and negative numbers.
    if (node.multiple_of != nullptr && !(*node.multiple_of->as_f64() > 0)) {
      return refuse(*node.multiple_of, "multipleOf is not above zero");
    }
    if (!number(scope, Keyword::maximum, node.maximum) || !number(scope, Keyword::minimum, node.minimum)) {
      return false;
    }
    // From draft 6 on, the exclusive limits are numbers of their own and stand beside maximum and
    // minimum.
    if (draft_ != Draft::draft4) {
      return number(scope, Keyword::exclusive_maximum, node.exclusive_maximum) &&
             number(scope, Keyword::exclusive_minimum, node.exclusive_minimum);
    }
    // In draft 4 they are booleans that alter the plain limit: maximum 10 with exclusiveMaximum
    // true is stored as the value 10 and a set flag.
    for (auto [keyword, flag] : {std::pair{Keyword::exclusive_maximum, &node.maximum_exclusive},
                                 std::pair{Keyword::exclusive_minimum, &node.minimum_exclusive}}) {
      const json::Value* value = scope[keyword];
      if (value == nullptr) continue;
      if (!value->is_bool()) return refuse(*value, fmt::format("{} is not a boolean", keyword_name(keyword)));
      *flag = value->as_bool();
    }
    return true;
  }

  bool string_keywords(const Scope& scope, Node& node) {
    if (!count(scope, Keyword::max_length, node.max_length) || !count(scope, Keyword::min_length, node.min_length)) {
      return false;
    }
    if (const json::Value* pattern = scope[Keyword::pattern]) {
      if (!pattern->is_string()) return refuse(*pattern, "pattern is not a string");
      if (!regex(*pattern, pattern->as_string(), node.pattern)) return false;
      // Also marks that a pattern exists, since 0 is a valid regex index and node.pattern alone
      // cannot tell.
      node.pattern_value = pattern;
    }
    return true;
  }

  bool array_keywords(const Scope& scope, Node& node) {
    if (const json::Value* items = scope[Keyword::items]) {
      if (items->is_array()) {
        // Tells the two forms apart even for an empty array, which leaves item_list as empty as
        // when items is absent.
        node.items_is_list = true;
        if (!schema_list(scope, Keyword::items, node.item_list)) return false;
      } else if (!node_for(node.items, *items, scope.base, scope.child_depth, "items")) {
        return false;
      }
    }
    // The final true lets additionalItems be a boolean in draft 4.
    if (!subschema(scope, Keyword::additional_items, node.additional_items, true) ||
        !count(scope, Keyword::max_items, node.max_items) || !count(scope, Keyword::min_items, node.min_items)) {
      return false;
    }
    if (const json::Value* unique = scope[Keyword::unique_items]) {
      if (!unique->is_bool()) return refuse(*unique, "uniqueItems is not a boolean");
      node.unique_items = unique->as_bool();
    }
    // Draft 4 does not know contains, so a member of that name is passed over without being
    // checked.
    return draft_ == Draft::draft4 || subschema(scope, Keyword::contains, node.contains);
  }

  bool object_keywords(const Scope& scope, Node& node) {
    if (const json::Value* required = scope[Keyword::required]) {
      if (!string_list(*required, "required", node.required)) return false;
    }
    const json::Object* properties = nullptr;
    if (!object_member(scope, Keyword::properties, properties)) return false;
    if (properties != nullptr) {
      node.properties.begin = static_cast<std::uint32_t>(out_.property_rules.size());
      for (const auto& [name, member] : *properties) {
        NodeIndex index = kNoNode;
        if (!node_for(index, member, scope.base, scope.child_depth, "a property schema")) return false;
        // The object yields its keys in ascending order, and that alone gives the sorted run Node
        // promises. The name is a view of the document's key, so the rule is valid only while the
        // document lives.
        out_.property_rules.push_back({name, index});
      }
      node.properties.size = static_cast<std::uint32_t>(out_.property_rules.size() - node.properties.begin);
    }
    const json::Object* patterns = nullptr;
    if (!object_member(scope, Keyword::pattern_properties, patterns)) return false;
    if (patterns != nullptr) {
      // Patterns are keys and have no address as values, so a pattern that does not compile is
      // reported at the whole patternProperties object.
      const json::Value& where = *scope[Keyword::pattern_properties];
      node.pattern_properties.begin = static_cast<std::uint32_t>(out_.pattern_rules.size());
      for (const auto& [pattern, member] : *patterns) {
        std::uint32_t compiled = 0;
        NodeIndex index = kNoNode;
        // A pattern text seen before reuses its compiled regex, while the schema beside it still
        // gets a node of its own.
        if (!regex(where, pattern, compiled) ||
            !node_for(index, member, scope.base, scope.child_depth, "a patternProperties schema")) {
          return false;
        }
        out_.pattern_rules.push_back({compiled, index});
      }
      node.pattern_properties.size =
          static_cast<std::uint32_t>(out_.pattern_rules.size() - node.pattern_properties.begin);
    }
    if (!subschema(scope, Keyword::additional_properties, node.additional_properties, true)) return false;
    const json::Object* dependencies = nullptr;
    if (!object_member(scope, Keyword::dependencies, dependencies)) return false;
    if (dependencies != nullptr) {
      node.dependencies.begin = static_cast<std::uint32_t>(out_.dependency_rules.size());
      for (const auto& [name, member] : *dependencies) {
        DependencyRule rule;
        rule.name = name;
        // An array fills rule.required and leaves rule.node at kNoNode; anything else must be a
        // schema. That kNoNode is how the two forms are told apart later, as in
        // same_instance_edges.
        bool read = member.is_array()
                        ? string_list(member, "a dependencies list", rule.required)
                        : node_for(rule.node, member, scope.base, scope.child_depth, "a dependencies schema");
        if (!read) return false;
        out_.dependency_rules.push_back(rule);
      }
      node.dependencies.size = static_cast<std::uint32_t>(out_.dependency_rules.size() - node.dependencies.begin);
    }
    // propertyNames, like contains, is not read in draft 4.
    if (draft_ != Draft::draft4 && !subschema(scope, Keyword::property_names, node.property_names)) return false;
    return count(scope, Keyword::max_properties, node.max_properties) &&
           count(scope, Keyword::min_properties, node.min_properties);
  }

  bool combinator_keywords(const Scope& scope, Node& node) {
    // anyOf and oneOf record their presence because an empty list and an absent keyword differ for
    // them; for allOf both ask nothing, so it passes no flag.
    if (!schema_list(scope, Keyword::all_of, node.all_of) ||
        !schema_list(scope, Keyword::any_of, node.any_of, &node.has_any_of) ||
        !schema_list(scope, Keyword::one_of, node.one_of, &node.has_one_of) ||
        !subschema(scope, Keyword::negation, node.not_node)) {
      return false;
    }
    // Only draft 7 reads if, then and else. Earlier drafts leave the three at kNoNode.
    return draft_ != Draft::draft7 ||
           (subschema(scope, Keyword::if_schema, node.if_node) && subschema(scope, Keyword::then_schema, node.then_node) &&
            subschema(scope, Keyword::else_schema, node.else_node));
  }

  // Schemas applied to the same instance as their parent. A cycle among
  // them would recurse forever on any instance, so it is refused.
  template <class Visit>
  void same_instance_edges(const Node& node, Visit&& visit) const {
    // Properties, items and contains are left out on purpose: they step into a part of the
    // instance, so a loop through them ends when the instance does.
    if (node.reference != kNoNode) visit(node.reference);
    for (Span span : {node.all_of, node.any_of, node.one_of}) {
      for (NodeIndex child : out_.list(span)) visit(child);
    }
    for (NodeIndex child : {node.not_node, node.if_node, node.then_node, node.else_node}) {
      if (child != kNoNode) visit(child);
    }
    // A dependency schema applies to the whole object, not to the named member, so it counts as an
    // edge here.
    for (const DependencyRule& rule : out_.dependency_list(node.dependencies)) {
      if (rule.node != kNoNode) visit(rule.node);
    }
  }

  // Depth-first walk with its own stack, where meeting a node still open means a cycle. For
  // {"allOf": [{"$ref": "#"}]} node 0 opens, then its child node 1, whose reference leads back to
  // node 0, still open, so the schema is refused.
  bool check_cycles() {
    enum class Mark : std::uint8_t { unseen, open, done };
    std::vector<Mark> marks(out_.nodes.size(), Mark::unseen);
    // Each frame is a node and how far its children have been walked; the
    // children are listed into one shared buffer.
    struct Frame {
      NodeIndex node;
      std::size_t children_begin;
      std::size_t next;
    };
    std::vector<Frame> stack;
    std::vector<NodeIndex> children;
    auto open = [&](NodeIndex index) {
      marks[index] = Mark::open;
      std::size_t begin = children.size();
      // Appended at the end of the buffer, where the new top frame expects its children to lie.
      same_instance_edges(out_.nodes[index], [&](NodeIndex child) { children.push_back(child); });
      stack.push_back({index, begin, begin});
    };
    // Each node is tried as a start, because some are reached only through properties or items,
    // which the walk does not follow.
    for (NodeIndex start = 0; start < out_.nodes.size(); ++start) {
      if (marks[start] != Mark::unseen) continue;
      open(start);
      while (!stack.empty()) {
        // The top frame's children run to the buffer's end: those of the
        // frames above it were dropped when they closed.
        Frame& top = stack.back();
        if (top.next == children.size()) {
          // Done means that nothing reachable from the node loops, so later arrivals skip it and
          // each node is opened only once.
          marks[top.node] = Mark::done;
          children.resize(top.children_begin);
          stack.pop_back();
          continue;
        }
        // The position moves on before the child opens, since open pushes onto the stack and may
        // leave top dangling.
        NodeIndex child = children[top.next++];
        if (marks[child] == Mark::open) {
          return refuse(*out_.nodes[child].schema, "$ref cycle that consumes no part of the instance");
        }
        if (marks[child] == Mark::unseen) open(child);
      }
    }
    return true;
  }

  const json::Value& document_;
  // Stays declared before ids_, whose constructor takes it; members are initialised in the order
  // of declaration.
  Draft draft_;
  SchemaIds ids_;
  CompiledSchema out_;
  std::vector<Pending> pending_;
  std::unordered_map<std::string_view, std::uint32_t> regex_of_;  // views into the document
  std::optional<Error> failure_;
  const json::Value* start_;
  // These defaults hold when start is the document itself or cannot be located in it.
  BaseId start_base_ = SchemaIds::kDocumentBase;
  std::uint32_t start_depth_ = 0;
};

}  // namespace

// The draft is read from document, even when start is a subschema. The result keeps pointers and
// views into the document, so the caller must keep that alive and unchanged while using it.
Result<CompiledSchema> compile_schema(const json::Value& document, const json::Value& start) {
  return Compiler(document, start).run();
}

}  // namespace zelto::json_schema
