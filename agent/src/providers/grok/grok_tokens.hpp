// The saved Grok sign-in, the source it is read from and written back to,
// and its refresh at the Grok sign-in server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/providers/signin/signin_tokens.hpp"
#include "agent/src/providers/signin/token_source.hpp"

namespace zelto::agent {

// Where a Grok provider reads the saved sign-in ("Grok is not connected"
// without one) and writes refreshed tokens.
using GrokTokenSource = SignInTokenSource<GrokTokens>;

// Grok tokens are refreshed this many seconds before they expire.
inline constexpr std::uint64_t kGrokRefreshLead = 300;
// The lifetime of refreshed tokens whose answer gives none.
inline constexpr std::uint64_t kGrokDefaultLifetime = 21600;

inline constexpr std::string_view kGrokSubscriptionNote =
    ". Grok sign-in needs a SuperGrok or X Premium+ subscription.";

// Grok's token answers are read leniently: bytes that are not UTF-8 are
// replaced, and a body that is no JSON counts as null.
json::Value read_grok_answer(std::string_view body);
// "{status}: {text}", with the subscription note for 403 or a text that
// speaks of "subscription" or "not eligible".
std::string grok_rejection_text(std::uint16_t status, const json::Value& answer);

// Whether now (whole seconds, 0 before 1970) + 300 >= expires_at.
bool grok_tokens_due(const GrokTokens& tokens, const Clock& clock);

// {issuer}/oauth2/token
std::string grok_token_url(std::string_view issuer);

struct GrokRefresh {
  std::string issuer;
  std::string client_id;
  std::chrono::milliseconds limit;
};

// One refresh-token grant: the new tokens, or the failure text. The answer
// may drop the refresh token, the account or the email; the loaded ones
// stay. The id token is never carried over.
Task<Result<GrokTokens>> refresh_grok_tokens(const http::HttpClient& client, const GrokRefresh& refresh,
                                             const GrokTokens& loaded, CancellationToken abort);

}  // namespace zelto::agent
