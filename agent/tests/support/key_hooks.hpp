// Request hooks whose api_key answers one fixed value on every call.
#pragma once

#include <optional>
#include <string>

#include "agent/src/request/request_options.hpp"

namespace zelto::testing {

class KeyHooks : public agent::RequestHooks {
 public:
  explicit KeyHooks(std::optional<std::string> key) : answer_(std::move(key)) {}
  Task<std::optional<std::string>> api_key() override { co_return answer_; }

 private:
  std::optional<std::string> answer_;
};

}  // namespace zelto::testing
