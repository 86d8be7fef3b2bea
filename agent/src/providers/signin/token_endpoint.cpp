/*
 * Sends the two token grants as form POSTs and interprets the JSON of their answers. Both grants
 * differ only in their form fields and failure prefix and share one routine that checks the
 * address, sends, and collects the body up to a limit. The HTTP status is handed back unjudged, so
 * a caller has to look at it, parse the body, and then use the helpers for the rejection text or
 * the expiry.
 */
#include "agent/src/providers/signin/token_endpoint.hpp"

#include "base/src/http/reason_phrase.hpp"
#include "base/src/text/known_secrets.hpp"
#include "agent/src/providers/signin/form_body.hpp"
#include "agent/src/providers/signin/token_address.hpp"

namespace zelto::agent {

namespace {

// One form POST to a token endpoint and its whole answer; `failed` leads the
// text of a request that got no answer.
Task<Result<TokenAnswer>> post_token_form(const http::HttpClient& client, std::string url,
                                          std::vector<http::HeaderLine> headers, std::string form,
                                          std::chrono::milliseconds limit, std::string_view failed,
                                          CancellationToken abort) {
  // This comes before the request is built, so a refused address never sees the form, which
  // carries the refresh token or the code.
  ZELTO_CO_TRY_STATUS(check_token_address(url));
  http::HttpRequest http;
  http.method = "POST";
  http.url = std::move(url);
  http.headers = std::move(headers);
  http.add_header("Content-Type", "application/x-www-form-urlencoded");
  http.body = std::move(form);
  http.timeout = limit;
  auto sent = co_await client.send(std::move(http), abort);
  if (!sent.ok()) co_return fail(std::string(failed) + sent.error().message());
  std::unique_ptr<http::HttpResponse> response = std::move(*sent);
  // An error status is still an answer: it is kept with its body, since the body may say why the
  // grant was rejected.
  TokenAnswer answer{response->head().status, {}};
  for (;;) {
    auto chunk = co_await response->read_chunk(abort);
    if (!chunk.ok()) co_return fail(std::string(kTokenResponseUnreadable) + chunk.error().message());
    // An empty optional marks the end of the body, unlike a failed chunk, which is a read error.
    if (!*chunk) break;
    // Tested before appending, so the collected body never exceeds the limit of 1048576 bytes.
    // With 1048000 bytes held, a chunk of 576 still fits and one of 577 fails the whole answer.
    if (answer.body.size() + (*chunk)->size() > kTokenAnswerLimit)
      co_return fail(std::string(kTokenResponseUnreadable) + "the answer is larger than " +
                     std::to_string(kTokenAnswerLimit) + " bytes");
    answer.body += **chunk;
  }
  co_return answer;
}

}  // namespace

Task<Result<TokenAnswer>> post_token_refresh(const http::HttpClient& client, TokenRefreshRequest request,
                                             CancellationToken abort) {
  std::string form = form_urlencode(
      {{"grant_type", "refresh_token"}, {"refresh_token", request.refresh_token}, {"client_id", request.client_id}});
  // This function is no coroutine: it builds the form at once and returns the inner task, which
  // holds `client` by reference. The client must therefore outlive the returned task.
  return post_token_form(client, std::move(request.url), std::move(request.headers), std::move(form), request.limit,
                         kTokenRefreshFailed, std::move(abort));
}

Task<Result<TokenAnswer>> post_token_exchange(const http::HttpClient& client, TokenExchangeRequest request,
                                              CancellationToken abort) {
  std::string form = form_urlencode({{"grant_type", "authorization_code"},
                                     {"code", request.code},
                                     {"redirect_uri", request.redirect_uri},
                                     {"client_id", request.client_id},
                                     {"code_verifier", request.code_verifier}});
  return post_token_form(client, std::move(request.url), std::move(request.headers), std::move(form), request.limit,
                         kTokenRequestFailed, std::move(abort));
}

std::optional<std::string> answer_string(const json::Value& answer, std::string_view name) {
  const json::Value* value = answer.find(name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// The server's words are outside text, scrubbed before they are shown.
std::string token_rejection_message(const json::Value& answer) {
  // A description that is present but not a string counts as absent, so the choice falls through
  // to "error" and then to the fixed text.
  if (auto description = answer_string(answer, "error_description")) return text::scrub_outside_text(*description);
  if (auto error = answer_string(answer, "error")) return text::scrub_outside_text(*error);
  return std::string(kTokenRequestRejected);
}

std::string token_rejection_text(std::uint16_t status, const json::Value& answer) {
  return http::describe_status(status) + ": " + token_rejection_message(answer);
}

// With `now` 1000 and "expires_in" 3600 the result is 4600. An "expires_in" sent as the string
// "3600" is no integer, so `fallback` is added instead.
std::uint64_t token_expiry(const json::Value& answer, std::uint64_t now, std::uint64_t fallback) {
  const json::Value* expires_in = answer.find("expires_in");
  std::uint64_t seconds = fallback;
  if (expires_in && expires_in->is_integer()) {
    if (auto value = expires_in->as_u64()) seconds = *value;
  }
  // A far-off expiry must not wrap around into the past.
  return seconds > UINT64_MAX - now ? UINT64_MAX : now + seconds;
}

}  // namespace zelto::agent
