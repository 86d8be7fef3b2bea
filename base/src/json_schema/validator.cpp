/*
 * Walks the nodes of a compiled schema against one JSON value and yields either a list of errors
 * or a bare verdict. The public calls build an Evaluation and enter check at a node index; check
 * picks the keyword groups for the value's kind, and those recurse into child nodes through check,
 * check_at or verdict. That one Evaluation is passed by reference through the whole recursion, and
 * its errors pointer sets the mode: non-null collects each failure, null returns at the first. The
 * order of the checks is also the order of the reported errors, so moving one changes the output
 * of validate.
 */
#include "base/src/json_schema/validator.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/src/json/write.hpp"
#include "base/src/json_schema/compiled_schema.hpp"
#include "base/src/json_schema/error_text.hpp"
#include "base/src/json_schema/instance_math.hpp"

namespace zelto::json_schema {
namespace {

// Same-instance chains are acyclic and instances nest at most as deep as
// the parser allows, but their product can still be large; once nested
// evaluations take this much stack the instance fails instead of
// exhausting it. Bytes rather than levels, because frames differ in size
// between builds (sanitizers make them much larger).
constexpr std::ptrdiff_t kStackBudget = 1 << 20;

// The address of the current frame stands in for the stack pointer. If the call is inlined it is
// the caller's frame, which is close enough for a budget of 1 MiB.
const char* stack_position() { return static_cast<const char*>(__builtin_frame_address(0)); }

// The state of one top-level call. The entry methods create it as a local, so stack_start marks
// where the recursion begins, and nothing carries over from one validation to the next.
struct Evaluation {
  Evaluation(const CompiledSchema& compiled, std::vector<ValidationError>* errors)
      : compiled(compiled), errors(errors), stack_start(stack_position()) {}

  const CompiledSchema& compiled;
  std::vector<ValidationError>* errors;  // null: only the verdict matters
  // The JSON Pointer of the value being checked, changed by PointerStep alone. It stands still
  // while errors is null, because steps then do nothing.
  std::string pointer;
  // Shared by the pattern and member-name searches of this evaluation, so the match state need not
  // be made again for each of them.
  MatchScratch scratch;
  const char* stack_start;  // the stack grows down from here

  bool collecting() const { return errors != nullptr; }
  // Must be called only while collecting, since errors is dereferenced unchecked. The pointer is
  // copied into the entry because it is truncated again as the recursion unwinds.
  void report(std::string_view keyword, std::string message,
              std::optional<std::string> missing = std::nullopt) {
    errors->push_back({pointer, std::string(keyword), std::move(message), std::move(missing)});
  }
};

// Extends the instance pointer for the life of one step into a child.
class PointerStep {
 public:
  // Appends one reference token, escaped as RFC 6901 asks: the member name "a/b~c" adds
  // "/a~1b~0c". Without the escapes a slash in a name would read as another level.
  PointerStep(Evaluation& evaluation, std::string_view token) : evaluation_(evaluation) {
    if (!evaluation.collecting()) return;
    length_ = evaluation.pointer.size();
    evaluation.pointer.push_back('/');
    for (char c : token) {
      if (c == '~') {
        evaluation.pointer += "~0";
      } else if (c == '/') {
        evaluation.pointer += "~1";
      } else {
        evaluation.pointer.push_back(c);
      }
    }
  }
  // An array index needs no escaping, being digits only: index 2 under "/a" gives "/a/2".
  PointerStep(Evaluation& evaluation, std::size_t index) : evaluation_(evaluation) {
    if (!evaluation.collecting()) return;
    length_ = evaluation.pointer.size();
    evaluation.pointer.push_back('/');
    evaluation.pointer += fmt::format_int(index).str();
  }
  PointerStep(const PointerStep&) = delete;
  PointerStep& operator=(const PointerStep&) = delete;
  // Cuts the pointer back to its length before the step. The mode must be the same here as in the
  // constructor: a step begun without collecting has length_ 0 and would wipe the whole pointer.
  // It holds because verdict puts errors back only after its check has returned.
  ~PointerStep() {
    if (evaluation_.collecting()) evaluation_.pointer.resize(length_);
  }

 private:
  Evaluation& evaluation_;
  std::size_t length_ = 0;
};

bool check(NodeIndex index, const json::Value& instance, Evaluation& evaluation);

// Evaluates a child without recording its failures, for keywords such as anyOf, not, if and
// contains, where a failing child need not be an error of the instance. Clearing errors also makes
// the child stop at its first failure. The saved pointer has to be put back, or later errors would
// be lost; in a nested call the saved value is simply null again.
bool verdict(NodeIndex index, const json::Value& instance, Evaluation& evaluation) {
  std::vector<ValidationError>* saved = evaluation.errors;
  evaluation.errors = nullptr;
  bool valid = check(index, instance, evaluation);
  evaluation.errors = saved;
  return valid;
}

// The named step lives until check has returned, so errors found in the child carry the longer
// pointer and the next sibling starts from the parent's.
bool check_at(NodeIndex index, const json::Value& instance, std::string_view token, Evaluation& evaluation) {
  PointerStep step(evaluation, token);
  return check(index, instance, evaluation);
}

bool check_at(NodeIndex index, const json::Value& instance, std::size_t position, Evaluation& evaluation) {
  PointerStep step(evaluation, position);
  return check(index, instance, evaluation);
}

// Gives the set of type names that the value satisfies, which check_generic intersects with the
// node's set. An integer carries two bits, so 3 passes both "integer" and "number"; 3.0 does so in
// drafts 6 and 7, while in draft 4 it is a number only.
std::uint8_t type_bits(const json::Value& instance, Draft draft) {
  switch (instance.kind()) {
    case json::Value::Kind::null:
      return kTypeNull;
    case json::Value::Kind::boolean:
      return kTypeBoolean;
    case json::Value::Kind::unsigned_integer:
    case json::Value::Kind::signed_integer:
      return kTypeNumber | kTypeInteger;
    case json::Value::Kind::floating:
      // Draft 4 counts only numbers written without fraction or exponent.
      return draft != Draft::draft4 && is_integral(instance) ? kTypeNumber | kTypeInteger : kTypeNumber;
    case json::Value::Kind::string:
      return kTypeString;
    case json::Value::Kind::array:
      return kTypeArray;
    case json::Value::Kind::object:
      return kTypeObject;
  }
  return 0;
}

// `type` may be one name or an array of names; an array comes out as "integer", "null" with the
// quotes kept.
std::string type_list(const json::Value& type) {
  if (type.is_string()) return excerpt(type);
  std::string out;
  for (const json::Value& name : type.as_array()) {
    if (!out.empty()) out += ", ";
    out += excerpt(name);
  }
  return out;
}

// Joins the excerpts and picks the verb by count: one gives "2 was unexpected", two give "2, 3
// were unexpected". Both callers pass at least one entry.
std::string unexpected(const std::vector<std::string>& shown) {
  std::string out;
  for (const std::string& text : shown) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  out += shown.size() == 1 ? " was unexpected" : " were unexpected";
  return out;
}

// Each keyword group returns whether the instance passed it; in verdict
// mode it returns at the first failure.
#define ZELTO_FAIL(keyword, message)                 \
  do {                                               \
    if (!evaluation.collecting()) return false;      \
    valid = false;                                   \
    evaluation.report(keyword, message);             \
  } while (0)

// Checks the keywords that apply to a value of any kind. A failed type does not end the group
// while collecting, so a wrong type can be reported next to a failed enum or const.
bool check_generic(const Node& node, const json::Value& instance, Evaluation& evaluation) {
  bool valid = true;
  if (node.has_type && (type_bits(instance, evaluation.compiled.draft) & node.types) == 0) {
    // The macro returns before it evaluates its message argument when only the verdict matters, so
    // no excerpt is built in that mode.
    ZELTO_FAIL("type", fmt::format("{} is not of type {}", excerpt(instance), type_list(*node.type_value)));
  }
  if (node.enum_value != nullptr) {
    bool found = false;
    // The first equal option settles it. An empty list leaves found false, so every value fails.
    for (const json::Value& option : node.enum_value->as_array()) {
      if (instances_equal(option, instance)) {
        found = true;
        break;
      }
    }
    if (!found) ZELTO_FAIL("enum", fmt::format("{} is not one of {}", excerpt(instance), excerpt(*node.enum_value)));
  }
  if (node.const_value != nullptr && !instances_equal(*node.const_value, instance)) {
    ZELTO_FAIL("const", fmt::format("{} was expected", excerpt(*node.const_value)));
  }
  return valid;
}

// The instance must be a number, which check makes sure of. Each limit is tested by itself, so one
// value can give several errors here.
bool check_number(const Node& node, const json::Value& instance, Evaluation& evaluation) {
  bool valid = true;
  if (node.multiple_of != nullptr && !is_multiple_of(instance, *node.multiple_of)) {
    ZELTO_FAIL("multipleOf", fmt::format("{} is not a multiple of {}", excerpt(instance),
                                         json::write_compact(*node.multiple_of)));
  }
  if (node.maximum != nullptr) {
    int order = compare_numbers(instance, *node.maximum);
    // An order of 0 means equal. With a maximum of 3, the value 3 passes here unless
    // maximum_exclusive is set, in which case it fails under the keyword "maximum".
    if (node.maximum_exclusive ? order >= 0 : order > 0) {
      ZELTO_FAIL("maximum", fmt::format("{} is greater than {}the maximum of {}", excerpt(instance),
                                        node.maximum_exclusive ? "or equal to " : "",
                                        json::write_compact(*node.maximum)));
    }
  }
  // This form carries its own number instead of a flag on maximum, so both may be set on one node
  // and both may report.
  if (node.exclusive_maximum != nullptr && compare_numbers(instance, *node.exclusive_maximum) >= 0) {
    ZELTO_FAIL("exclusiveMaximum", fmt::format("{} is greater than or equal to the maximum of {}",
                                               excerpt(instance), json::write_compact(*node.exclusive_maximum)));
  }
  if (node.minimum != nullptr) {
    int order = compare_numbers(instance, *node.minimum);
    if (node.minimum_exclusive ? order <= 0 : order < 0) {
      ZELTO_FAIL("minimum", fmt::format("{} is less than {}the minimum of {}", excerpt(instance),
                                        node.minimum_exclusive ? "or equal to " : "",
                                        json::write_compact(*node.minimum)));
    }
  }
  if (node.exclusive_minimum != nullptr && compare_numbers(instance, *node.exclusive_minimum) <= 0) {
    ZELTO_FAIL("exclusiveMinimum", fmt::format("{} is less than or equal to the minimum of {}",
                                               excerpt(instance), json::write_compact(*node.exclusive_minimum)));
  }
  return valid;
}

// The instance must be a string. Length comes before pattern, to keep the order of the errors.
bool check_string(const Node& node, const json::Value& instance, Evaluation& evaluation) {
  bool valid = true;
  const std::string& text = instance.as_string();
  // The length is counted only if a limit could fail: a minimum of 0 and a maximum of kNoMaximum
  // accept any string.
  if (node.max_length != kNoMaximum || node.min_length != 0) {
    std::size_t length = code_point_count(text);
    if (length > node.max_length) {
      ZELTO_FAIL("maxLength", fmt::format("{} is too long (at most {})", excerpt(instance),
                                          counted(node.max_length, "character", "characters")));
    }
    if (length < node.min_length) {
      ZELTO_FAIL("minLength", fmt::format("{} is too short (at least {})", excerpt(instance),
                                          counted(node.min_length, "character", "characters")));
    }
  }
  // The pattern may match anywhere, so "b" accepts "abc". A search that hits a match limit reports
  // no match, and the value then fails here.
  if (node.pattern_value != nullptr &&
      !evaluation.compiled.regexes[node.pattern].search(text, evaluation.scratch)) {
    ZELTO_FAIL("pattern", fmt::format("{} does not match {}", excerpt(instance), excerpt(*node.pattern_value)));
  }
  return valid;
}

// Handles the two forms of items, one schema for all elements or a list by position, then the
// counts, uniqueness and contains. Child errors are recorded by the child itself, so the loops
// only carry the failure into valid.
bool check_array(const Node& node, const json::Value& instance, Evaluation& evaluation) {
  bool valid = true;
  const json::Array& elements = instance.as_array();
  if (node.items != kNoNode) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (!check_at(node.items, elements[i], i, evaluation)) {
        if (!evaluation.collecting()) return false;
        valid = false;
      }
    }
  }
  if (node.items_is_list) {
    std::span<const NodeIndex> item_list = evaluation.compiled.list(node.item_list);
    // Only positions present on both sides are checked: three schemas against two elements check
    // two, and the missing third element is no error here.
    std::size_t listed = std::min(elements.size(), item_list.size());
    for (std::size_t i = 0; i < listed; ++i) {
      if (!check_at(item_list[i], elements[i], i, evaluation)) {
        if (!evaluation.collecting()) return false;
        valid = false;
      }
    }
    if (node.additional_items != kNoNode && elements.size() > item_list.size()) {
      const Node& additional = evaluation.compiled.nodes[node.additional_items];
      // A false schema gets one error on the array that names all the extra elements, instead of
      // one "false" error per element. With one listed schema, [1,2,3] gives "2, 3 were
      // unexpected".
      if (additional.kind == Node::Kind::reject_all) {
        // At least one extra element is known to exist at this point, so the verdict is settled
        // before any excerpt is built.
        if (!evaluation.collecting()) return false;
        std::vector<std::string> shown;
        for (std::size_t i = item_list.size(); i < elements.size(); ++i) shown.push_back(excerpt(elements[i]));
        ZELTO_FAIL("additionalItems", fmt::format("Additional items are not allowed ({})", unexpected(shown)));
      } else {
        for (std::size_t i = item_list.size(); i < elements.size(); ++i) {
          if (!check_at(node.additional_items, elements[i], i, evaluation)) {
            if (!evaluation.collecting()) return false;
            valid = false;
          }
        }
      }
    }
  }
  if (elements.size() > node.max_items) {
    ZELTO_FAIL("maxItems", fmt::format("{} is too long (at most {})", excerpt(instance),
                                       counted(node.max_items, "item", "items")));
  }
  if (elements.size() < node.min_items) {
    ZELTO_FAIL("minItems", fmt::format("{} is too short (at least {})", excerpt(instance),
                                       counted(node.min_items, "item", "items")));
  }
  if (node.unique_items && !all_unique(elements)) {
    ZELTO_FAIL("uniqueItems", fmt::format("{} has non-unique elements", excerpt(instance)));
  }
  // Elements that do not match are no errors, so each is tried through verdict, and the first
  // match ends the search. An empty array never enters the loop and fails.
  if (node.contains != kNoNode) {
    bool found = false;
    for (const json::Value& element : elements) {
      if (verdict(node.contains, element, evaluation)) {
        found = true;
        break;
      }
    }
    if (!found) {
      ZELTO_FAIL("contains", fmt::format("{} does not contain items matching the given schema", excerpt(instance)));
    }
  }
  return valid;
}

// A binary search, which needs the rules sorted by name in ascending byte order. In an unsorted
// list a declared member could be missed and treated as additional.
bool is_declared(std::span<const PropertyRule> properties, std::string_view name) {
  auto found = std::lower_bound(properties.begin(), properties.end(), name,
                                [](const PropertyRule& rule, std::string_view key) { return rule.name < key; });
  return found != properties.end() && found->name == name;
}

bool check_object(const Node& node, const json::Value& instance, Evaluation& evaluation) {
  bool valid = true;
  const json::Object& members = instance.as_object();
  // Records a child's result and tells whether to go on. It returns false only for a failure in
  // verdict mode, which is when callers must return at once.
  auto pass = [&](bool passed) {
    if (!passed) valid = false;
    return passed || evaluation.collecting();
  };
  const CompiledSchema& compiled = evaluation.compiled;
  std::span<const PropertyRule> properties = compiled.property_list(node.properties);
  std::span<const PatternRule> patterns = compiled.pattern_list(node.pattern_properties);
  for (std::string_view name : compiled.name_list(node.required)) {
    if (members.find(name) == nullptr) {
      if (!evaluation.collecting()) return false;
      valid = false;
      // Reported directly rather than through the macro, because this keyword also hands over the
      // missing member's name.
      evaluation.report("required", fmt::format("{} is a required property", excerpt(name)), std::string(name));
    }
  }
  // Goes through the rules, not the members, and skips a rule whose member is absent; absence is a
  // matter for required alone.
  for (const PropertyRule& rule : properties) {
    const json::Value* member = members.find(rule.name);
    if (member != nullptr && !pass(check_at(rule.node, *member, rule.name, evaluation))) return false;
  }
  const auto& regexes = evaluation.compiled.regexes;
  if (!patterns.empty()) {
    // Each member is tried against each pattern, even after a match or when properties already
    // covers it, so several schemas can apply to one member.
    for (const auto& [key, member] : members) {
      for (const PatternRule& rule : patterns) {
        if (regexes[rule.regex].search(key, evaluation.scratch) &&
            !pass(check_at(rule.node, member, key, evaluation))) {
          return false;
        }
      }
    }
  }
  if (node.additional_properties != kNoNode) {
    // A member is additional when it is neither declared in properties nor matched by a pattern.
    // The binary search runs first and spares declared names the regex searches.
    auto additional = [&](const std::string& key) {
      if (is_declared(properties, key)) return false;
      for (const PatternRule& rule : patterns) {
        if (regexes[rule.regex].search(key, evaluation.scratch)) return false;
      }
      return true;
    };
    const Node& rule = evaluation.compiled.nodes[node.additional_properties];
    // As for array items, a false schema yields one error on the object that lists all the extra
    // names.
    if (rule.kind == Node::Kind::reject_all) {
      std::vector<std::string> shown;
      for (const auto& [key, member] : members) {
        if (!additional(key)) continue;
        if (!evaluation.collecting()) return false;
        shown.push_back(excerpt(std::string_view(key)));
      }
      if (!shown.empty()) {
        ZELTO_FAIL("additionalProperties", fmt::format("Additional properties are not allowed ({})", unexpected(shown)));
      }
    } else {
      for (const auto& [key, member] : members) {
        if (additional(key) && !pass(check_at(node.additional_properties, member, key, evaluation))) return false;
      }
    }
  }
  for (const DependencyRule& rule : compiled.dependency_list(node.dependencies)) {
    // A rule takes effect only if the member that it is keyed by is present.
    if (members.find(rule.name) == nullptr) continue;
    if (rule.node != kNoNode) {
      // The schema form applies to the whole object, not to the member, so it goes through check
      // and the pointer stays where it is.
      if (!pass(check(rule.node, instance, evaluation))) return false;
      continue;
    }
    for (std::string_view needed : compiled.name_list(rule.required)) {
      if (members.find(needed) == nullptr) {
        // With a rule for "a" that needs "b" and "c", an object holding only "a" gets two errors,
        // one per missing name.
        ZELTO_FAIL("dependencies", fmt::format("{} is a dependency of {}", excerpt(needed), excerpt(rule.name)));
      }
    }
  }
  if (node.property_names != kNoNode) {
    // A name is no location of its own: its errors point at the object.
    for (const auto& [key, member] : members) {
      // The temporary value made from the name lives until the full expression ends, so it
      // outlasts the check that refers to it.
      if (!pass(check(node.property_names, json::Value(std::string_view(key)), evaluation))) return false;
    }
  }
  if (members.size() > node.max_properties) {
    ZELTO_FAIL("maxProperties", fmt::format("{} has too many properties (at most {})", excerpt(instance),
                                            node.max_properties));
  }
  if (members.size() < node.min_properties) {
    ZELTO_FAIL("minProperties", fmt::format("{} does not have enough properties (at least {})", excerpt(instance),
                                            node.min_properties));
  }
  return valid;
}

// Applies subschemas to the same instance at the same pointer. allOf and the chosen if branch run
// through check and report their own errors; anyOf, oneOf, not and the if test need only a yes or
// no and use verdict.
bool check_combinators(const Node& node, const json::Value& instance, Evaluation& evaluation) {
  bool valid = true;
  const CompiledSchema& compiled = evaluation.compiled;
  for (NodeIndex child : compiled.list(node.all_of)) {
    if (!check(child, instance, evaluation)) {
      if (!evaluation.collecting()) return false;
      valid = false;
    }
  }
  if (node.has_any_of) {
    bool matched = false;
    for (NodeIndex child : compiled.list(node.any_of)) {
      if (verdict(child, instance, evaluation)) {
        matched = true;
        break;
      }
    }
    if (!matched) ZELTO_FAIL("anyOf", fmt::format("{} is not valid under any of the given schemas", excerpt(instance)));
  }
  if (node.has_one_of) {
    int matches = 0;
    for (NodeIndex child : compiled.list(node.one_of)) {
      // Counting stops at the second match, as two already decide the failure; matches therefore
      // ends as 0, 1 or 2.
      if (verdict(child, instance, evaluation) && ++matches == 2) break;
    }
    if (matches == 0) {
      ZELTO_FAIL("oneOf", fmt::format("{} is not valid under any of the given schemas", excerpt(instance)));
    } else if (matches > 1) {
      ZELTO_FAIL("oneOf", fmt::format("{} is valid under more than one of the given schemas", excerpt(instance)));
    }
  }
  if (node.not_node != kNoNode && verdict(node.not_node, instance, evaluation)) {
    ZELTO_FAIL("not", fmt::format("{} should not be valid under {}", excerpt(instance),
                                  excerpt(*evaluation.compiled.nodes[node.not_node].schema)));
  }
  if (node.if_node != kNoNode) {
    // A failing if is no error; it only selects else. A branch the schema leaves out is kNoNode
    // and passes.
    NodeIndex branch = verdict(node.if_node, instance, evaluation) ? node.then_node : node.else_node;
    if (branch != kNoNode && !check(branch, instance, evaluation)) {
      if (!evaluation.collecting()) return false;
      valid = false;
    }
  }
  return valid;
}

#undef ZELTO_FAIL

// Evaluates one node and is where all recursion comes together, so the stack test here covers
// every path. While collecting, each false result has left at least one error behind, here or in a
// child.
bool check(NodeIndex index, const json::Value& instance, Evaluation& evaluation) {
  const Node& node = evaluation.compiled.nodes[index];
  switch (node.kind) {
    case Node::Kind::accept_all:
      return true;
    case Node::Kind::reject_all:
      if (evaluation.collecting()) {
        evaluation.report("false", fmt::format("False schema does not allow {}", excerpt(instance)));
      }
      return false;
    case Node::Kind::reference:
    case Node::Kind::keywords:
      break;
  }
  // The stack grows down, so the difference is the number of bytes used since the Evaluation was
  // made. The test comes after the accept_all and reject_all cases, which go no deeper.
  if (evaluation.stack_start - stack_position() > kStackBudget) {
    if (evaluation.collecting()) {
      evaluation.report("$ref", "The schema nests too deeply to check this value");
    }
    return false;
  }
  bool valid;
  if (node.kind == Node::Kind::reference) {
    // A reference hands over to its target at the same pointer and runs no keyword group of its
    // own, so keywords beside `$ref` have no effect.
    valid = check(node.reference, instance, evaluation);
  } else {
    valid = check_generic(node, instance, evaluation);
    // Folds a group's result into valid and tells whether the next group should run. The group has
    // already run by then, being the argument, so an earlier failure does not hide its errors.
    auto more = [&](bool passed) {
      valid = valid && passed;
      return valid || evaluation.collecting();
    };
    if (valid || evaluation.collecting()) {
      bool go_on = true;
      // At most one of these groups runs, and keywords for another kind are ignored: maxLength
      // says nothing about the number 5. Null and booleans match no branch and go straight to the
      // combinators.
      if (instance.is_number()) {
        go_on = more(check_number(node, instance, evaluation));
      } else if (instance.is_string()) {
        go_on = more(check_string(node, instance, evaluation));
      } else if (instance.is_array()) {
        go_on = more(check_array(node, instance, evaluation));
      } else if (instance.is_object()) {
        go_on = more(check_object(node, instance, evaluation));
      }
      // The returned go-on flag is not needed after the last group; valid already holds the
      // outcome.
      if (go_on) more(check_combinators(node, instance, evaluation));
    }
  }
  return valid;
}

}  // namespace

Validator::Validator(std::unique_ptr<const CompiledSchema> compiled) : compiled_(std::move(compiled)) {}
// The moves and the destructor are defined here because CompiledSchema is incomplete in the
// header, and unique_ptr needs the full type to delete it. A moved-from validator holds null and
// must not be used until it is assigned again.
Validator::Validator(Validator&&) noexcept = default;
Validator& Validator::operator=(Validator&&) noexcept = default;
Validator::~Validator() = default;

// The schema serves as its own document, so its references resolve within itself.
Result<Validator> Validator::compile(const json::Value& schema) { return compile_subschema(schema, schema); }

Result<Validator> Validator::compile_subschema(const json::Value& document, const json::Value& subschema) {
  auto compiled = compile_schema(document, subschema);
  if (!compiled.ok()) return std::move(compiled).error();
  return Validator(std::make_unique<const CompiledSchema>(std::move(*compiled)));
}

Draft Validator::draft() const { return compiled_->draft; }

// An empty result means the instance is valid. The verdict of check can be dropped because a
// failure always leaves an error in the list.
std::vector<ValidationError> Validator::validate(const json::Value& instance) const {
  std::vector<ValidationError> errors;
  Evaluation evaluation(*compiled_, &errors);
  check(compiled_->root, instance, evaluation);
  return errors;
}

// With no error list the whole walk runs in verdict mode, building neither messages nor pointers.
bool Validator::is_valid(const json::Value& instance) const {
  Evaluation evaluation(*compiled_, nullptr);
  return check(compiled_->root, instance, evaluation);
}

// The lookup goes by address, so an equal copy of the subschema is not found. Callers must tell
// nullopt from a contained false: testing the optional itself says only that the schema was known.
std::optional<bool> Validator::is_valid_at(const json::Value& subschema, const json::Value& instance) const {
  const NodeIndex* found = compiled_->node_of.find(&subschema);
  if (found == nullptr) return std::nullopt;
  Evaluation evaluation(*compiled_, nullptr);
  return check(*found, instance, evaluation);
}

}  // namespace zelto::json_schema
