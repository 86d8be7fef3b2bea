// What record readers read from: one JSON value that is either a node of a
// parsed Document (text input: byte spans known, repeated keys kept) or a
// Value (no positions, each key once). The readers see both through Input so
// that every rule is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/document.hpp"
#include "base/src/json/value.hpp"

namespace zelto::json {

class Input {
 public:
  using Kind = Value::Kind;

  explicit Input(const Value& value) : value_(&value) {}
  explicit Input(const Node& node) : node_(node) {}

  Kind kind() const { return value_ ? value_->kind() : node_.kind(); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::unsigned_integer || kind() == Kind::signed_integer; }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Typed access; the caller checks the kind first.
  bool as_bool() const { return value_ ? value_->as_bool() : node_.as_bool(); }
  std::string_view as_string() const {
    return value_ ? std::string_view(value_->as_string()) : node_.as_string();
  }
  std::uint64_t unsigned_value() const { return value_ ? value_->unsigned_value() : node_.unsigned_value(); }
  std::int64_t signed_value() const { return value_ ? value_->signed_value() : node_.signed_value(); }
  double float_value() const { return value_ ? value_->float_value() : node_.float_value(); }
  // Any number as the nearest double.
  double number_value() const { return value_ ? *value_->as_f64() : *node_.as_f64(); }

  // Members of an object or elements of an array.
  std::size_t size() const;

  // The value tree (of repeated keys the last one is kept).
  Value to_value() const { return value_ ? *value_ : node_.to_value(); }

  // Byte offsets in the text, for fault positions; nullopt for Value input.
  std::optional<std::size_t> first_byte() const;
  std::optional<std::size_t> last_byte() const;

  const Value* value() const { return value_; }
  const Node* node() const { return value_ ? nullptr : &node_; }

 private:
  // Exactly one is set: value_, or node_ (a node of no document otherwise).
  const Value* value_ = nullptr;
  Node node_;
};

// One object member as the readers meet it.
struct InputMember {
  std::string_view name;  // escapes decoded
  Input value;
  std::optional<std::size_t> key_last_byte;  // the key's closing quotation mark
};

// Walks an object's members in input order (a Value's in key order).
class MemberCursor {
 public:
  explicit MemberCursor(const Input& object);
  // The next member, or nullopt at the end.
  std::optional<InputMember> next();

 private:
  bool from_node_ = false;
  Object::const_iterator value_at_{}, value_end_{};
  Node::MemberIterator node_at_{}, node_end_{};
};

// Walks an array's elements in order.
class ElementCursor {
 public:
  explicit ElementCursor(const Input& array);
  std::optional<Input> next();
  std::size_t remaining() const { return remaining_; }

 private:
  bool from_node_ = false;
  Array::const_iterator value_at_{};
  Node::ElementIterator node_at_{};
  std::size_t remaining_ = 0;
};

// Inline: the record readers walk every member through these.

inline MemberCursor::MemberCursor(const Input& object) : from_node_(object.node() != nullptr) {
  if (from_node_) {
    auto members = object.node()->members();
    node_at_ = members.begin();
    node_end_ = members.end();
  } else {
    value_at_ = object.value()->as_object().begin();
    value_end_ = object.value()->as_object().end();
  }
}

inline std::optional<InputMember> MemberCursor::next() {
  if (from_node_) {
    if (node_at_ == node_end_) return std::nullopt;
    Node::Member member = *node_at_;
    ++node_at_;
    return InputMember{member.name(), Input(member.value), member.key.span().last()};
  }
  if (value_at_ == value_end_) return std::nullopt;
  const auto& [name, value] = *value_at_++;
  return InputMember{name, Input(value), std::nullopt};
}

inline ElementCursor::ElementCursor(const Input& array)
    : from_node_(array.node() != nullptr), remaining_(array.size()) {
  if (from_node_) {
    node_at_ = array.node()->elements().begin();
  } else {
    value_at_ = array.value()->as_array().begin();
  }
}

inline std::optional<Input> ElementCursor::next() {
  if (remaining_ == 0) return std::nullopt;
  --remaining_;
  if (from_node_) {
    Node element = *node_at_;
    ++node_at_;
    return Input(element);
  }
  return Input(*value_at_++);
}

}  // namespace zelto::json
