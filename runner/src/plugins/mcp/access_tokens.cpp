/*
 * Wraps one string as a token source: current() hands out a copy each time, and renew() answers
 * false, so a refused token is not followed by another.
 */
#include "runner/src/plugins/mcp/access_tokens.hpp"

namespace zelto::mcp {
namespace {

class FixedAccessToken final : public AccessTokens {
 public:
  explicit FixedAccessToken(std::string token) : token_(std::move(token)) {}
  Task<Result<std::string>> current() override { co_return token_; }
  Task<bool> renew(std::string) override { co_return false; }

 private:
  const std::string token_;
};

}  // namespace

std::shared_ptr<AccessTokens> fixed_access_token(std::string token) {
  return std::make_shared<FixedAccessToken>(std::move(token));
}

}  // namespace zelto::mcp
