// SharedJson: an immutable JSON value in shared storage, cheap to copy.
//
// Copies share one Value. `mutate()` gives write access, copying the value
// first when another copy still shares it, so no copy ever sees another's
// change.
#pragma once

#include <memory>
#include <utility>

#include "base/src/json/value.hpp"

namespace zelto::agent {

class SharedJson {
 public:
  // Null.
  SharedJson() = default;
  SharedJson(json::Value value) : value_(std::make_shared<json::Value>(std::move(value))) {}
  SharedJson(json::Object object) : SharedJson(json::Value(std::move(object))) {}
  SharedJson(json::Array array) : SharedJson(json::Value(std::move(array))) {}

  const json::Value& get() const { return value_ ? *value_ : null_value(); }
  operator const json::Value&() const { return get(); }
  const json::Value& operator*() const { return get(); }
  const json::Value* operator->() const { return &get(); }

  json::Value& mutate();

  // Equal values (the JSON core's equality: equal compact texts).
  friend bool operator==(const SharedJson& a, const SharedJson& b) {
    return a.value_ == b.value_ || a.get() == b.get();
  }
  friend bool operator==(const SharedJson& a, const json::Value& b) { return a.get() == b; }

 private:
  static const json::Value& null_value();

  // Never changed while shared; only mutate() writes, as sole owner.
  std::shared_ptr<json::Value> value_;
};

}  // namespace zelto::agent
