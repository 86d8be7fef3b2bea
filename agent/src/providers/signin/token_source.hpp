// Where a signed-in provider reads the saved sign-in and writes refreshed
// tokens. Shared by every request of the provider, which may run at once:
// both operations must be safe to call concurrently.
#pragma once

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto::agent {

template <class Tokens>
class SignInTokenSource {
 public:
  using TokensType = Tokens;

  virtual ~SignInTokenSource() = default;
  // A copy of the saved tokens, or why there are none ("Grok is not
  // connected", "ChatGPT is not connected").
  virtual Task<Result<Tokens>> load() = 0;
  // Stores refreshed tokens as the provider's sign-in.
  virtual Task<Status> save(Tokens tokens) = 0;
};

}  // namespace zelto::agent
