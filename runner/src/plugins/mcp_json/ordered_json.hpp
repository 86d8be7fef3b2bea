// mcp.json as the user wrote it: a JSON tree whose objects keep their members
// in the order of the text and whose numbers keep their source text, so that
// a rewrite changes nothing the edit did not touch. Distinct from json::Value,
// whose objects are sorted; trees become Values only at the edge, for
// replies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/document.hpp"
#include "base/src/json/value.hpp"

namespace zelto::mcp_json {

struct OrderedMember;

// A copy shares the arrays and objects of its source: copying a tree, or
// a server's value out of it, takes no fresh memory. A change goes through
// the mutable accessors, which first give the changed node (and, through
// find, each one on the path to it) a container of its own, so the other
// copies stay as they were. A reference a mutable accessor returns is good
// until the node is copied or changed again.
class OrderedJson {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  OrderedJson() noexcept {}  // null
  OrderedJson(const OrderedJson& other);
  OrderedJson(OrderedJson&& other) noexcept;
  OrderedJson& operator=(const OrderedJson& other);
  OrderedJson& operator=(OrderedJson&& other) noexcept;
  ~OrderedJson() { destroy(); }

  static OrderedJson boolean(bool value);
  // `text` is a JSON number literal ("1e3", "-0.50").
  static OrderedJson number(std::string text);
  static OrderedJson string(std::string text);
  static OrderedJson array(std::vector<OrderedJson> elements = {});
  static OrderedJson object(std::vector<OrderedMember> members = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_number() const { return kind_ == Kind::number; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Typed access; the caller checks the kind first. Of another kind the
  // const ones read as false, "" and empty; a mutable one makes the value
  // an empty container of its kind first.
  bool as_bool() const { return kind_ == Kind::boolean && boolean_; }
  const std::string& as_string() const;
  const std::string& number_text() const { return as_string(); }
  const std::vector<OrderedJson>& elements() const;
  std::vector<OrderedJson>& elements();
  const std::vector<OrderedMember>& members() const;
  std::vector<OrderedMember>& members();

  // The first member of that name; nullptr when there is none or this is
  // not an object.
  const OrderedJson* find(std::string_view name) const;
  OrderedJson* find(std::string_view name);
  // Replaces the first member of that name in place, else appends one.
  void set(std::string_view name, OrderedJson value);
  // Takes out every member of that name; whether there was one.
  bool remove(std::string_view name);

  friend bool operator==(const OrderedJson& a, const OrderedJson& b);

 private:
  bool holds_text() const { return kind_ == Kind::number || kind_ == Kind::string; }
  void destroy() noexcept;
  // Takes `other`'s value; this holds none.
  void adopt(OrderedJson&& other) noexcept;

  // One of these lives, as the kind says: a string's text or a number's
  // literal; an array's or an object's container, none while it is empty.
  // A node is the kind and the size of std::string.
  union {
    std::string text_;
    std::shared_ptr<std::vector<OrderedJson>> elements_;
    std::shared_ptr<std::vector<OrderedMember>> members_;
  };
  Kind kind_ = Kind::null;
  bool boolean_ = false;
};

struct OrderedMember {
  std::string name;
  OrderedJson value;

  friend bool operator==(const OrderedMember&, const OrderedMember&) = default;
};

// Strict JSON (the parser of json/parse.hpp, its depth limit and fault
// texts). A repeated member keeps the place of its first occurrence and the
// value of its last.
Result<OrderedJson> parse_ordered_json(std::string_view text);
OrderedJson ordered_from_node(const json::Node& node);

// Values from the local API: members in the Value's (sorted) order, numbers
// as the JSON writer writes them.
OrderedJson ordered_from_value(const json::Value& value);
// For replies; a number literal reads back as the JSON reader reads it.
json::Value ordered_to_value(const OrderedJson& tree);

// Two-space indent, one member or element per line, `{}` and `[]` when
// empty, members in tree order, numbers as written; strings escape only the
// double quote, the backslash and control characters. Ends with one line
// feed.
std::string mcp_json_text(const OrderedJson& tree);

// A text as it is, a boolean as "true" or "false", a number as written;
// none for null, arrays and objects.
std::optional<std::string> scalar_text(const OrderedJson& value);

}  // namespace zelto::mcp_json
