// Where an HTTP server's bearer token comes from: fixed for a token of a
// variable or a saved one, renewed by the OAuth session of a restored
// sign-in.
#pragma once

#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto::mcp {

class AccessTokens {
 public:
  virtual ~AccessTokens() = default;
  // The token to send now.
  virtual Task<Result<std::string>> current() = 0;
  // After the server refused `rejected`: whether another token is there to
  // try once more (renewed now, or already by a concurrent request).
  virtual Task<bool> renew(std::string rejected) = 0;
};

// Always `token`; never renewed.
std::shared_ptr<AccessTokens> fixed_access_token(std::string token);

}  // namespace zelto::mcp
