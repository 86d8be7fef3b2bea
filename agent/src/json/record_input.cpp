/*
 * Reads JSON held either as a plain Value or as a Document node through the same calls, with
 * cursors that settle on one form when constructed and byte positions given for nodes alone.
 */
#include "agent/src/json/record_input.hpp"

namespace zelto::json {

std::size_t Input::size() const {
  if (!value_) return node_->size();
  if (value_->is_array()) return value_->as_array().size();
  if (value_->is_object()) return value_->as_object().size();
  return 0;
}

std::optional<std::size_t> Input::first_byte() const {
  if (!node_) return std::nullopt;
  return node_->span().begin;
}

std::optional<std::size_t> Input::last_byte() const {
  if (!node_) return std::nullopt;
  return node_->span().last();
}

MemberCursor::MemberCursor(const Input& object) {
  if (const Value* value = object.value()) {
    value_at_ = value->as_object().begin();
    value_end_ = value->as_object().end();
  } else {
    auto members = object.node()->members();
    node_at_ = members.begin();
    node_end_ = members.end();
  }
}

std::optional<InputMember> MemberCursor::next() {
  if (node_at_) {
    if (*node_at_ == *node_end_) return std::nullopt;
    Node::Member member = **node_at_;
    ++*node_at_;
    // The position is that of the key's closing quotation mark; a Value has no positions, so the
    // other branch gives nullopt.
    return InputMember{member.name(), Input(member.value), member.key.span().last()};
  }
  if (value_at_ == value_end_) return std::nullopt;
  const auto& [name, value] = *value_at_++;
  return InputMember{name, Input(value), std::nullopt};
}

// The input must be an array: size() also counts an object's members, and this count alone ends
// the cursor, as no end iterator is kept.
ElementCursor::ElementCursor(const Input& array) : remaining_(array.size()) {
  if (const Value* value = array.value()) {
    value_at_ = value->as_array().begin();
  } else {
    node_at_ = array.node()->elements().begin();
  }
}

std::optional<Input> ElementCursor::next() {
  if (remaining_ == 0) return std::nullopt;
  --remaining_;
  if (node_at_) {
    Node element = **node_at_;
    ++*node_at_;
    return Input(element);
  }
  return Input(*value_at_++);
}

}  // namespace zelto::json
