/*
 * Reads mcp.json text into an ordered tree, supports edits on it and writes it back.
 * parse_ordered_json runs the strict parser over OrderedTreeBuilder, which collects values and
 * names on stacks and folds each closed container into one node. Nodes hold their arrays and
 * objects through shared pointers, and the mutable accessors separate a shared container before
 * handing it out. Edits therefore have to go through those accessors, down from the root, or other
 * copies would change too. mcp_json_text writes the result, and the converters at hand link the
 * tree to json::Node and json::Value.
 */
#include "runner/src/plugins/mcp_json/ordered_json.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/src/json/parse.hpp"
#include "base/src/json/parse_core.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"

namespace zelto::mcp_json {

namespace {

// A container of its own for a change: a shared one is copied (its
// elements still share theirs), a missing one made.
template <class Item>
std::vector<Item>& own_ordered_items(std::shared_ptr<std::vector<Item>>& items) {
  // A null pointer is the normal form of an empty container, see shared_ordered_items, so the
  // first change has to make one.
  if (!items) {
    items = std::make_shared<std::vector<Item>>();
  } else if (items.use_count() > 1) {
    // Only this level is copied: the new vector's nodes point to the same nested containers, which
    // are separated in turn when a change reaches them.
    items = std::make_shared<std::vector<Item>>(*items);
  } else {
    // The last other owner may have let go on another thread: what it read
    // happens before this change.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *items;
}

template <class Item>
std::shared_ptr<std::vector<Item>> shared_ordered_items(std::vector<Item> items) {
  // Empty containers are kept as null, so `{}` and `[]` need no allocation. Each reader of these
  // pointers has to allow for that.
  if (items.empty()) return nullptr;
  return std::make_shared<std::vector<Item>>(std::move(items));
}

template <class Item>
bool same_ordered_items(const std::shared_ptr<std::vector<Item>>& a, const std::shared_ptr<std::vector<Item>>& b) {
  // Copies that still share a container are equal without looking at its items.
  if (a == b) return true;
  // Null and an allocated but empty vector must count as equal: an object whose last member was
  // removed keeps its vector, while a parsed `{}` has none.
  if (!a || !b) return (a ? a->empty() : true) && (b ? b->empty() : true);
  return *a == *b;
}

}  // namespace

// No union member is alive yet, so the one that fits the kind is started with placement new;
// assigning to it would use an object that was never constructed. For null and boolean the union
// stays unused.
OrderedJson::OrderedJson(const OrderedJson& other) : kind_(other.kind_), boolean_(other.boolean_) {
  if (holds_text()) {
    new (&text_) std::string(other.text_);
  } else if (kind_ == Kind::array) {
    new (&elements_) std::shared_ptr<std::vector<OrderedJson>>(other.elements_);
  } else if (kind_ == Kind::object) {
    new (&members_) std::shared_ptr<std::vector<OrderedMember>>(other.members_);
  }
}

// The source keeps its kind with a moved-from member, so its destructor still has the right thing
// to destroy; a moved-from array or object reads as empty. Being noexcept lets a growing vector
// move its nodes instead of copying them.
OrderedJson::OrderedJson(OrderedJson&& other) noexcept { adopt(std::move(other)); }

// Through a copy first: `other` may be part of this tree.
OrderedJson& OrderedJson::operator=(const OrderedJson& other) {
  if (this != &other) *this = OrderedJson(other);
  return *this;
}

OrderedJson& OrderedJson::operator=(OrderedJson&& other) noexcept {
  if (this == &other) return *this;
  // The value is taken out before destroy() because `other` may lie inside this node's own
  // container, for instance when a node is replaced by one of its children. Destroying first could
  // free it before it is read.
  OrderedJson taken(std::move(other));
  destroy();
  adopt(std::move(taken));
  return *this;
}

void OrderedJson::destroy() noexcept {
  if (holds_text()) {
    text_.~basic_string();
  } else if (kind_ == Kind::array) {
    elements_.~shared_ptr();
  } else if (kind_ == Kind::object) {
    members_.~shared_ptr();
  }
  // Null means that no union member is alive, so a later destroy() does nothing and adopt() may
  // start a new one.
  kind_ = Kind::null;
}

void OrderedJson::adopt(OrderedJson&& other) noexcept {
  // The kind must be copied first, since holds_text() and the tests below read this node's kind to
  // pick the member to construct.
  kind_ = other.kind_;
  boolean_ = other.boolean_;
  if (holds_text()) {
    new (&text_) std::string(std::move(other.text_));
  } else if (kind_ == Kind::array) {
    new (&elements_) std::shared_ptr<std::vector<OrderedJson>>(std::move(other.elements_));
  } else if (kind_ == Kind::object) {
    new (&members_) std::shared_ptr<std::vector<OrderedMember>>(std::move(other.members_));
  }
}

OrderedJson OrderedJson::boolean(bool value) {
  OrderedJson tree;
  tree.kind_ = Kind::boolean;
  tree.boolean_ = value;
  return tree;
}

OrderedJson OrderedJson::number(std::string text) {
  OrderedJson tree;
  new (&tree.text_) std::string(std::move(text));
  tree.kind_ = Kind::number;
  return tree;
}

OrderedJson OrderedJson::string(std::string text) {
  OrderedJson tree;
  new (&tree.text_) std::string(std::move(text));
  tree.kind_ = Kind::string;
  return tree;
}

OrderedJson OrderedJson::array(std::vector<OrderedJson> elements) {
  OrderedJson tree;
  // Allocating the container can throw. The kind is still null at that point, so the destructor of
  // `tree` does not touch a pointer that was never constructed; keep the kind assignment after
  // this line.
  new (&tree.elements_) std::shared_ptr<std::vector<OrderedJson>>(shared_ordered_items(std::move(elements)));
  tree.kind_ = Kind::array;
  return tree;
}

OrderedJson OrderedJson::object(std::vector<OrderedMember> members) {
  OrderedJson tree;
  new (&tree.members_) std::shared_ptr<std::vector<OrderedMember>>(shared_ordered_items(std::move(members)));
  tree.kind_ = Kind::object;
  return tree;
}

const std::string& OrderedJson::as_string() const {
  // A static empty text lets the function return a reference for kinds that hold none. Numbers
  // share text_ with strings, which is why number_text() can call this.
  static const std::string no_text;
  return holds_text() ? text_ : no_text;
}

const std::vector<OrderedJson>& OrderedJson::elements() const {
  static const std::vector<OrderedJson> no_elements;
  // The second test covers an empty array, whose pointer is null.
  return kind_ == Kind::array && elements_ ? *elements_ : no_elements;
}

std::vector<OrderedJson>& OrderedJson::elements() {
  // On a node that is not const, overload resolution picks this version even for a mere read. It
  // would turn a string into an empty array, or copy a shared container for nothing, so read
  // through a const reference or std::as_const.
  if (kind_ != Kind::array) *this = array();
  return own_ordered_items(elements_);
}

const std::vector<OrderedMember>& OrderedJson::members() const {
  static const std::vector<OrderedMember> no_members;
  return kind_ == Kind::object && members_ ? *members_ : no_members;
}

std::vector<OrderedMember>& OrderedJson::members() {
  // The same care applies as for the mutable elements(): another kind of value is replaced, and a
  // shared container is copied, even if the caller only reads.
  if (kind_ != Kind::object) *this = object();
  return own_ordered_items(members_);
}

const OrderedJson* OrderedJson::find(std::string_view name) const {
  for (const OrderedMember& member : members()) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

OrderedJson* OrderedJson::find(std::string_view name) {
  // Looking through the const path first means that a miss neither copies a shared container nor
  // turns a value of another kind into an empty object.
  if (std::as_const(*this).find(name) == nullptr) return nullptr;
  // The search is repeated because members() may have switched to a fresh copy; the pointer
  // returned must lead into that one, not into the shared container.
  for (OrderedMember& member : members()) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

void OrderedJson::set(std::string_view name, OrderedJson value) {
  if (OrderedJson* existing = find(name)) {
    *existing = std::move(value);
    return;
  }
  // Called on a value that is not an object, this makes it one: find gives nullptr, then members()
  // replaces the old value. Setting "a" on the number 5 leaves an object with the single member
  // "a".
  members().push_back({std::string(name), std::move(value)});
}

bool OrderedJson::remove(std::string_view name) {
  // As in the mutable find, nothing is copied or converted when there is nothing to remove.
  if (std::as_const(*this).find(name) == nullptr) return false;
  return std::erase_if(members(), [&](const OrderedMember& member) { return member.name == name; }) > 0;
}

// Compares the written form, not the meaning: member order counts, so {"a":1,"b":2} differs from
// {"b":2,"a":1}, and numbers compare by their literals, so 1 differs from 1.0.
bool operator==(const OrderedJson& a, const OrderedJson& b) {
  if (a.kind_ != b.kind_) return false;
  using Kind = OrderedJson::Kind;
  switch (a.kind_) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.boolean_ == b.boolean_;
    case Kind::number:
    case Kind::string:
      return a.text_ == b.text_;
    case Kind::array:
      return same_ordered_items(a.elements_, b.elements_);
    case Kind::object:
      break;
  }
  return same_ordered_items(a.members_, b.members_);
}

namespace {

// A repeated name keeps the place of its first member and takes the value
// of its last.
std::vector<OrderedMember> without_repeats(std::vector<OrderedMember> members) {
  // For {"a":1,"b":2,"a":3} the third member is marked, its value 3 moves to the first, and the
  // result is {"a":3,"b":2}.
  std::vector<bool> repeat(members.size(), false);
  bool any = false;
  // Each call overwrites the value at `first`, so the calls for one name must come in text order
  // for the last value to win. Only values are moved; the names stay intact for further
  // comparisons.
  const auto keep_last_value = [&](std::size_t first, std::size_t later) {
    members[first].value = std::move(members[later].value);
    repeat[later] = true;
    any = true;
  };
  // Small objects are the rule: comparing pairs beats sorting up to a few
  // dozen members; past that, sorting keeps a hostile file from going
  // quadratic.
  if (members.size() <= 32) {
    for (std::size_t later = 1; later < members.size(); ++later) {
      for (std::size_t first = 0; first < later; ++first) {
        if (members[first].name == members[later].name) {
          keep_last_value(first, later);
          // The inner loop starts at 0, so the first match is the earliest member of that name.
          // Later repeats thus go to the same place, without consulting `repeat`.
          break;
        }
      }
    }
  } else {
    // The views point at the names inside `members`, which neither move nor change until the
    // sorting and folding are over.
    std::vector<std::pair<std::string_view, std::size_t>> by_name;
    by_name.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) by_name.emplace_back(members[i].name, i);
    // Pairs sort by name and then by index, so each run of equal names is in text order. A name at
    // 0, 4 and 9 gives the run 0, 4, 9: member 0 takes the value of 4, then that of 9.
    std::ranges::sort(by_name);
    std::size_t first = 0;  // the start of the run of equal names
    for (std::size_t i = 1; i < by_name.size(); ++i) {
      if (by_name[i].first != by_name[first].first) {
        first = i;
      } else {
        keep_last_value(by_name[first].second, by_name[i].second);
      }
    }
  }
  // Without repeats the vector is returned as it came, with no second allocation.
  if (!any) return members;
  std::vector<OrderedMember> kept;
  kept.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!repeat[i]) kept.push_back(std::move(members[i]));
  }
  return kept;
}

}  // namespace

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
      // Takes the literal from the source text rather than the parsed number, so 1e3 is not
      // rewritten as 1000.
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
  for (const json::Node::Member member : node.members()) {
    members.push_back({std::string(member.name()), ordered_from_node(member.value)});
  }
  // Uses the same folding of repeats as OrderedTreeBuilder, so both ways of reading follow one
  // rule.
  return OrderedJson::object(without_repeats(std::move(members)));
}

namespace {

// Builds the tree straight from the strict parser's tokens. Like the
// parser's own Value builder it keeps the pending values of open containers
// on flat stacks, so each container gets one allocation of its final size.
class OrderedTreeBuilder {
 public:
  // Only a view is kept, and the number offsets index into it: `text` must be the very text given
  // to the parser and must outlive the builder.
  explicit OrderedTreeBuilder(std::string_view text) : text_(text) {}

  std::string& decode_buffer() {
    // One buffer serves all decoded texts and is cleared for the next, so key() and string() have
    // to copy out of it.
    scratch_.clear();
    return scratch_;
  }

  // Notes how high both stacks are now; everything pushed above these marks until the matching
  // end_container belongs to this object.
  void begin_object(std::size_t) { open_.push_back({true, values_.size(), names_.size()}); }
  // An array has no names, and end_container does not read this mark for it, so 0 will do.
  void begin_array(std::size_t) { open_.push_back({false, values_.size(), 0}); }

  // Take {"x":[1,2],"y":3}. The object opens at values 0 and names 0, and the array at values 1.
  // Closing the array folds 1 and 2 into one node, leaving a single value. After "y" and 3 there
  // are two names and two values, which pair up by position when the object closes.
  void end_container(std::size_t) {
    const Open open = open_.back();
    open_.pop_back();
    const auto first_value = values_.begin() + static_cast<std::ptrdiff_t>(open.values);
    if (open.object) {
      std::vector<OrderedMember> members;
      members.reserve(names_.size() - open.names);
      for (std::size_t i = open.names; i < names_.size(); ++i) {
        // The pairing by position works because a nested container has already been folded into
        // exactly one value by the time its parent closes.
        members.push_back({std::move(names_[i]), std::move(values_[open.values + (i - open.names)])});
      }
      // Drops the names just moved out and leaves those of the enclosing objects, whose members
      // are still being collected.
      names_.resize(open.names);
      values_.erase(first_value, values_.end());
      values_.push_back(OrderedJson::object(without_repeats(std::move(members))));
    } else {
      std::vector<OrderedJson> elements(std::make_move_iterator(first_value), std::make_move_iterator(values_.end()));
      values_.erase(first_value, values_.end());
      values_.push_back(OrderedJson::array(std::move(elements)));
    }
  }

  void key(std::string_view raw, bool decoded, std::size_t, std::size_t, std::size_t) {
    // When `decoded` is set the text is in scratch_ and `raw` is not used; either way a string of
    // its own is made, since the buffer is reused.
    names_.emplace_back(decoded ? std::string_view(scratch_) : raw);
  }
  void string(std::string_view raw, bool decoded, std::size_t, std::size_t, std::size_t) {
    values_.push_back(OrderedJson::string(std::string(decoded ? std::string_view(scratch_) : raw)));
  }
  void null(std::size_t, std::size_t) { values_.emplace_back(); }
  void boolean(bool value, std::size_t, std::size_t) { values_.push_back(OrderedJson::boolean(value)); }
  // The parsed value is ignored for all three number forms; only the position of the literal
  // matters here.
  void unsigned_integer(std::uint64_t, std::size_t begin, std::size_t end) { number(begin, end); }
  void signed_integer(std::int64_t, std::size_t begin, std::size_t end) { number(begin, end); }
  void floating(double, std::size_t begin, std::size_t end) { number(begin, end); }

  // The finished tree, once every container is closed.
  OrderedJson take() { return std::move(values_.back()); }

 private:
  struct Open {
    bool object;
    std::size_t values;  // where its values start on values_
    std::size_t names;   // where its member names start on names_
  };

  void number(std::size_t begin, std::size_t end) {
    // The range is half open: `end` is the offset just past the literal, so the length is end -
    // begin.
    values_.push_back(OrderedJson::number(std::string(text_.substr(begin, end - begin))));
  }

  std::string_view text_;
  std::vector<OrderedJson> values_;
  std::vector<std::string> names_;
  std::vector<Open> open_;
  std::string scratch_;
};

}  // namespace

Result<OrderedJson> parse_ordered_json(std::string_view text) {
  OrderedTreeBuilder builder(text);
  // A parse fault returns here. That matters because take() reads the last value on the stack,
  // which exists only after a complete parse.
  ZELTO_TRY_STATUS(json::detail::Parser<OrderedTreeBuilder>(text, builder).run());
  return builder.take();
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
      // A Value keeps no source literal, so the writer's text becomes the literal in the tree.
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
      // OrderedJson::number does not check its text, so a literal may fail to parse. It then
      // becomes null, as this function has no way to report an error.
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
  // The order of the tree's members ends here, so a tree taken through a Value and back can come
  // out in another order.
  return json::Object::from_members(std::move(members));
}

namespace {

void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// Writes from the current position: the caller has already put the indent and any name on the
// line, and `depth` is that line's level. In {"a":[1]} the array is written at depth 1, so its 1
// is indented by four spaces and its closing bracket by two.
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
        // The separator goes before each element but the first, so no comma trails the last one.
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

// The length append_tree gives when no text needs an escape, so the text
// is written into one buffer of about its final size.
std::size_t unescaped_text_size(const OrderedJson& tree, std::size_t depth) {
  using Kind = OrderedJson::Kind;
  switch (tree.kind()) {
    case Kind::null:
    case Kind::boolean:
      // The length of "false"; for null and true this is one too many, which does no harm in an
      // estimate.
      return 5;
    case Kind::number:
      return tree.number_text().size();
    case Kind::string:
      return tree.as_string().size() + 2;
    case Kind::array: {
      // An empty array is written without a line break, so below the top level this counts an
      // indent that is not used.
      std::size_t size = 2 + 2 * depth;  // brackets, the closing one's indent
      for (const OrderedJson& element : tree.elements()) {
        // The first 2 stands for a comma and a line feed. The last element has no comma, but the
        // line feed before the closing bracket takes its place in the sum.
        size += 2 + 2 * (depth + 1) + unescaped_text_size(element, depth + 1);
      }
      return size;
    }
    case Kind::object:
      break;
  }
  std::size_t size = 2 + 2 * depth;
  for (const OrderedMember& member : tree.members()) {
    // The 4 covers the name's two quotes, the colon and the space. For {"a":1} at depth 0 the sum
    // is 2 + (2 + 2 + 1 + 4 + 1) = 12, just what append_tree writes.
    size += 2 + 2 * (depth + 1) + member.name.size() + 4 + unescaped_text_size(member.value, depth + 1);
  }
  return size;
}

}  // namespace

std::string mcp_json_text(const OrderedJson& tree) {
  std::string out;
  // The added 1 is for the final line feed. The size is only a hint: escapes make the text longer,
  // and the string then grows as usual.
  out.reserve(unescaped_text_size(tree, 0) + 1);
  append_tree(out, tree, 0);
  out += '\n';
  return out;
}

std::optional<std::string> scalar_text(const OrderedJson& value) {
  switch (value.kind()) {
    case OrderedJson::Kind::string:
    case OrderedJson::Kind::number:
      // Serves both kinds because a number's literal is held in the same text as a string, so 1.50
      // comes back as "1.50".
      return value.as_string();
    case OrderedJson::Kind::boolean:
      return value.as_bool() ? "true" : "false";
    default:
      return std::nullopt;
  }
}

}  // namespace zelto::mcp_json
