/*
 * Sends function calls to the gateway over HTTP and keeps the session they need. A signed-in call
 * takes the access token from memory, refreshes it if it is missing or near its end, posts, and on
 * a refusal refreshes and posts once more. A refresh trades the stored refresh token for a new
 * pair through the same plain post, one at a time under refresh_lock_. Each failure becomes one of
 * the gateway error kinds, and the not-signed-in kind is what sets off the second try.
 */
#include "runner/src/sap/gateway_client.hpp"

#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/devices/relay/relay_url_rule.hpp"
#include "runner/src/sap/gateway_error.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/jwt_claims.hpp"

namespace zelto::sap {
namespace {

// A token with 120 seconds left is refreshed, one with 121 is used as it is.
constexpr std::int64_t fresh_enough_seconds = 120;
constexpr std::string_view not_authenticated = "Not authenticated";
constexpr std::string_view gateway_log_target = "zelto::sap::gateway";

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The request body: compact, keys in this order.
std::string request_body(const json::Value& args, std::string_view function) {
  // Arguments and function name go through the JSON writer, so quotes inside them are escaped. An
  // empty argument object for "auth:signIn" gives
  // {"args":{},"format":"json","path":"auth:signIn"}.
  std::string body = R"({"args":)";
  json::append_compact(body, args);
  body += R"(,"format":"json","path":)";
  json::append_compact(body, json::Value(std::string(function)));
  body += '}';
  return body;
}

Task<Result<std::string>> read_answer(http::HttpResponse& response) {
  std::string bytes;
  for (;;) {
    auto chunk = co_await response.read_chunk({});
    if (!chunk.ok()) co_return fail(std::move(chunk).error());
    if (!*chunk) co_return bytes;
    // The size held never exceeds the limit, so the subtraction cannot wrap, while adding the
    // sizes might. With 4194300 of 4194304 bytes held, a chunk of 4 is taken and one of 5 ends the
    // read.
    if ((*chunk)->size() > gateway_answer_limit - bytes.size()) {
      co_return fail("the answer is larger than " + std::to_string(gateway_answer_limit) + " bytes");
    }
    bytes += **chunk;
  }
}

// Anything but a "success" status is a failure. Its text is errorData if that is a string, else
// errorMessage, else the whole answer, so an answer of unexpected shape still shows what came.
Result<json::Value> read_outcome(const json::Value& answer) {
  const json::Value* status = answer.find("status");
  if (status && status->is_string() && status->as_string() == "success") {
    const json::Value* value = answer.find("value");
    return value ? *value : json::Value();
  }
  std::string text;
  const json::Value* data = answer.find("errorData");
  const json::Value* message = answer.find("errorMessage");
  if (data && data->is_string()) {
    text = data->as_string();
  } else if (message && message->is_string()) {
    text = message->as_string();
  } else {
    text = json::write_compact(answer);
  }
  // Matched anywhere in the text, since the phrase may stand inside a longer message. This gives a
  // refusal in the body the same error as a 401, so both lead to the retry.
  if (text.find(not_authenticated) != std::string::npos) return fail(not_signed_in_error());
  return fail(answered_error(std::move(text)));
}

}  // namespace

GatewayClient::GatewayClient(std::string url, std::shared_ptr<SecretStore> secrets, const Clock& clock,
                             GatewayClientOptions options)
    : url_(without_trailing_slashes(std::move(url))),
      http_(http::HttpClient::create()),
      secrets_(std::move(secrets)),
      clock_(clock),
      options_(options) {}

std::optional<std::string> GatewayClient::access_token() const {
  return with_lock(access_token_, [](const std::optional<std::string>& token) { return token; });
}

std::int64_t GatewayClient::now_seconds() const { return unix_whole_seconds(wall_time(clock_)); }

// The views and the args reference are not copied, so what they point to must live until the task
// is done; callers here wait for it at once.
Task<Result<json::Value>> GatewayClient::post_backend_request(std::string_view kind, std::string_view function,
                                                              const json::Value& args,
                                                              std::optional<std::string> token) {
  // The gateway receives tokens and SAP credentials: never in the clear to
  // another computer.
  if (url_.empty()) co_return fail(unreachable_error(std::string(no_gateway_url_text)));
  if (!relay::check_secret_url(url_, options_.plain_http_allowed).ok()) {
    co_return fail(unreachable_error(std::string(gateway_needs_https_text)));
  }
  http::HttpRequest request;
  request.method = "POST";
  request.url = url_ + "/api/" + std::string(kind);
  request.add_header("Content-Type", "application/json");
  if (token) request.add_header("Authorization", "Bearer " + *token);
  request.body = request_body(args, function);
  request.timeout = options_.request_limit;
  auto response = co_await http_->send(std::move(request), {});
  if (!response.ok()) co_return fail(unreachable_error(response.error().message()));
  // Decided on the status alone, before the body is read, so a 401 with an unreadable body still
  // counts as not signed in.
  if ((*response)->head().status == 401) co_return fail(not_signed_in_error());
  auto bytes = co_await read_answer(**response);
  if (!bytes.ok()) co_return fail(unreachable_error(bytes.error().message()));
  auto answer = json::parse(*bytes);
  if (!answer.ok()) co_return fail(unreachable_error(answer.error().message()));
  co_return read_outcome(*answer);
}

Task<Result<json::Value>> GatewayClient::call_backend_function(std::string_view kind, std::string_view function,
                                                               json::Value args) {
  std::optional<std::string> token = access_token();
  if (!token || compute_jwt_seconds_left(*token, now_seconds()) <= fresh_enough_seconds) {
    auto refreshed = co_await refresh_gateway_session(std::nullopt);
    if (!refreshed.ok()) co_return fail(std::move(refreshed).error());
    // Read again from memory, as the refresh reports only whether a token is held; it may have
    // been removed since.
    token = *refreshed ? access_token() : std::nullopt;
    if (!token) co_return fail(not_signed_in_error());
  }
  auto first = co_await post_backend_request(kind, function, args, token);
  // Only a refusal is retried. An unreachable gateway or an answered error goes straight back, so
  // a function that may have run is not called again. An error of no gateway kind compares unequal
  // and is returned too.
  if (first.ok() || gateway_error_of(first.error()) != GatewayError{GatewayErrorKind::not_signed_in, {}}) {
    co_return first;
  }
  // Passing the refused token forces a refresh even if its claims say it has time left.
  auto refreshed = co_await refresh_gateway_session(token);
  if (!refreshed.ok()) co_return fail(std::move(refreshed).error());
  std::optional<std::string> renewed = *refreshed ? access_token() : std::nullopt;
  if (!renewed) co_return fail(not_signed_in_error());
  co_return co_await post_backend_request(kind, function, args, renewed);
}

Task<Result<bool>> GatewayClient::refresh_gateway_session(std::optional<std::string> failed) {
  // Callers wait here in turn and look at the held token only afterwards, so those queued behind a
  // successful refresh find its token and send nothing.
  const AsyncMutexGuard refreshing = co_await refresh_lock_.lock();
  if (const std::optional<std::string> held = access_token()) {
    if (!failed && compute_jwt_seconds_left(*held, now_seconds()) > fresh_enough_seconds) co_return true;
    // A held token other than the refused one means another caller has already renewed it.
    if (failed && *held != *failed) co_return true;
  }
  auto stored = secrets_->get(gateway_function::refresh_token_item);
  if (!stored.ok()) co_return fail(describe_secret_store_error(stored.error()));
  // No refresh token is the signed-out state, not an error.
  if (!*stored) co_return false;
  json::Value args = json::Object{};
  args.as_object().set("refreshToken", json::Value(std::move(**stored)));
  // Posted directly: call_backend_function could come back to this method and wait for the lock
  // held here. No access token goes along, since the refresh token in the arguments stands for the
  // session.
  auto result = co_await post_backend_request(gateway_function::action, gateway_function::sign_in, args, std::nullopt);
  // Both tokens are kept when the request fails, so a passing network fault does not sign anyone
  // out.
  if (!result.ok()) co_return fail(std::move(result).error());
  const json::Value* tokens = result->find("tokens");
  if (tokens && !tokens->is_null()) {
    auto stored_tokens = store_gateway_tokens(*tokens);
    if (!stored_tokens.ok()) co_return fail(std::move(stored_tokens).error());
    co_return true;
  }
  // An answer that succeeds but holds no tokens ends the session, and both tokens are dropped.
  remove_gateway_refresh_token();
  co_return false;
}

Status GatewayClient::store_gateway_tokens(const json::Value& tokens) {
  const json::Value* token = tokens.find("token");
  const json::Value* refresh = tokens.find("refreshToken");
  // Both texts are checked before either is kept, so a half-filled answer leaves the earlier pair
  // untouched.
  if (!token || !token->is_string() || !refresh || !refresh->is_string()) {
    return fail(answered_error(std::string(no_tokens_text)));
  }
  // The store first: an access token is held only once its refresh token
  // is safe.
  if (auto stored = secrets_->set(gateway_function::refresh_token_item, refresh->as_string()); !stored.ok()) {
    return fail(describe_secret_store_error(stored.error()));
  }
  access_token_.with_lock([&](std::optional<std::string>& held) { held = token->as_string(); });
  return {};
}

void GatewayClient::remove_gateway_refresh_token() {
  // Memory is cleared first, so the access token is gone even if the store then fails.
  access_token_.with_lock([](std::optional<std::string>& held) { held.reset(); });
  if (auto removed = secrets_->remove(gateway_function::refresh_token_item); !removed.ok()) {
    log::warn(gateway_log_target, "removing the refresh token from the keychain", {{"error", removed.error()}});
  }
}

bool GatewayClient::has_gateway_refresh_token() {
  // An access token is held only after its refresh token was stored, so the store need not be
  // asked. Otherwise a store that cannot be read counts as having none.
  if (access_token()) return true;
  auto stored = secrets_->get(gateway_function::refresh_token_item);
  return stored.ok() && stored->has_value();
}

std::optional<std::string> GatewayClient::read_jwt_subject() const {
  const std::optional<std::string> token = access_token();
  if (!token) return std::nullopt;
  return jwt_subject(*token);
}

}  // namespace zelto::sap
