// Changes to RequestOptions that a request hook hands back, applied in place.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/src/json/value.hpp"
#include "agent/src/request/request_options.hpp"

namespace zelto::agent {

// Each change has three states: absent (the outer optional empty) keeps the
// value, cleared (an empty inner optional) removes it, set replaces it. The
// hooks cannot be changed.
struct RequestOptionsPatch {
  std::optional<std::optional<std::string>> session_id;
  std::optional<std::optional<std::chrono::milliseconds>> timeout;
  // Name to new value, or to removal when empty.
  std::map<std::string, std::optional<std::string>> headers;
  // Key to new value, or to removal when empty.
  std::map<std::string, std::optional<json::Value>> metadata;
};

// Applies the header changes in name order, then the timeout, the session id
// and the metadata changes.
void apply_options_patch(RequestOptions& options, const RequestOptionsPatch& patch);

}  // namespace zelto::agent
