// The stream operation of a provider that signs in with the user's own
// account: the body is built as for any provider, but the bearer token comes
// from the saved sign-in (refreshed when due), never from the hooks' key.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/http/http_request.hpp"
#include "agent/src/request/event_stream.hpp"
#include "agent/src/request/provider_stream.hpp"
#include "agent/src/request/stream_request.hpp"
#include "agent/src/retry/retry_delay.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::agent {

// The provider's own header lines of one request, from usable tokens; or
// the failure text of getting them.
using SignInHeaders = std::function<Task<Result<std::vector<http::HeaderLine>>>(CancellationToken abort)>;

// The retries of a signed-in provider's model request: fixed, not settings.
inline constexpr RequestRetrySettings kSignedInRetry{2, 60000};

struct SignInStream {
  // "grok", "chatgpt": names the provider in the parser's log event.
  std::string provider_id;
  // "Grok sign-in: ", "ChatGPT sign-in: "
  std::string failure_prefix;
  // The model's addresses: each must pass check_token_address before any
  // token is loaded or sent (the token endpoint checks its own).
  std::vector<std::string> token_addresses;
  std::string url;
  std::shared_ptr<http::HttpClient> client;
  // Prices the usage; null leaves the cost zero.
  std::shared_ptr<const models::RawModel> model;
  BuildBody build_body;
  SignInHeaders headers;
};

// In order: the channel (capacity 64), the body, the hooks' on_payload, the
// address check, the tokens, then send_responses_request detached with the
// provider's header lines and kSignedInRetry. The token step
// races `token`: an abort gives one Error "Request aborted" (aborted). Any
// other failure gives one Error "{prefix}{text}", not aborted, and nothing is
// sent to the model.
Task<AssistantEventStream> start_signed_in_stream(SignInStream steps, StreamRequest request, CancellationToken token);

}  // namespace zelto::agent
