#include "agent/src/messages/shared_json.hpp"

namespace zelto::agent {

const json::Value& SharedJson::null_value() {
  static const json::Value null;
  return null;
}

json::Value& SharedJson::mutate() {
  // A sole owner can change the value in place: nobody else can reach it.
  if (!value_ || value_.use_count() != 1) {
    value_ = std::make_shared<json::Value>(get());
  }
  return *value_;
}

}  // namespace zelto::agent
