/*
 * Each query asks the Value when value_ is set and the node otherwise; a Value has no byte
 * offsets, and a scalar Value counts as size 0.
 */
#include "base/src/json/record_input.hpp"

namespace zelto::json {

std::size_t Input::size() const {
  if (!value_) return node_.size();
  if (value_->is_array()) return value_->as_array().size();
  if (value_->is_object()) return value_->as_object().size();
  return 0;
}

std::optional<std::size_t> Input::first_byte() const {
  if (value_) return std::nullopt;
  return node_.span().begin;
}

std::optional<std::size_t> Input::last_byte() const {
  if (value_) return std::nullopt;
  return node_.span().last();
}

}  // namespace zelto::json
