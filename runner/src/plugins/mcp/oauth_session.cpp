/*
 * Holds one server's token answer, hands out its access token and trades the refresh token for a
 * new answer when a token is refused. Two locks share the work: renewal_ is held through a whole
 * renewal, network calls and saving included, while mutex_ covers only short copies of the shared
 * fields and is never held across a co_await. So current() keeps answering while a renewal is
 * under way.
 */
#include "runner/src/plugins/mcp/oauth_session.hpp"

#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/plugins/installed/token_fields.hpp"

namespace zelto::mcp {
namespace {

constexpr std::string_view kLogTarget = "zelto::mcp";

// Gives "" when there is no text token, so a missing token compares like an ordinary value in
// renew().
std::string access_token_of(const json::Value& tokens) {
  const json::Value* token = tokens.find("access_token");
  return token != nullptr && token->is_string() ? token->as_string() : std::string();
}

std::string server_without_fragment(const std::string& url) {
  const std::size_t hash = url.find('#');
  return hash == std::string::npos ? url : url.substr(0, hash);
}

}  // namespace

// resource_ is built from the member server_url_, not from the moved-from parameter; this relies
// on server_url_ being declared first.
OAuthSession::OAuthSession(HostHttp http, std::string server_url, std::optional<AuthServerMetadata> metadata,
                           std::string client_id, json::Value tokens, Renewed renewed)
    : http_(std::move(http)), server_url_(std::move(server_url)), client_id_(std::move(client_id)),
      renewed_(std::move(renewed)), metadata_(std::move(metadata)), resource_(server_without_fragment(server_url_)),
      tokens_(std::move(tokens)) {}

Task<Result<std::string>> OAuthSession::current() {
  std::lock_guard lock(mutex_);
  co_return access_token_of(tokens_);
}

json::Value OAuthSession::token_answer() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

std::size_t OAuthSession::renewals() const {
  std::lock_guard lock(mutex_);
  return renewals_;
}

Task<bool> OAuthSession::renew(std::string rejected) {
  // Callers queue here. If two requests are refused with token "A" and the first renews to "B",
  // the second finds "B" and returns true without spending the refresh token again.
  auto held = co_await renewal_.lock();
  json::Value tokens;
  std::optional<AuthServerMetadata> metadata;
  {
    std::lock_guard lock(mutex_);
    // Another request renewed it while this one waited.
    if (access_token_of(tokens_) != rejected) co_return true;
    tokens = tokens_;
    metadata = metadata_;
  }
  // Points into the local copy, which stays unchanged to the end, so it remains valid across the
  // awaits below.
  const json::Value* refresh = tokens.find("refresh_token");
  if (refresh == nullptr || !refresh->is_string() || refresh->as_string().empty()) co_return false;
  std::string resource;
  if (!metadata) {
    auto found = co_await discover_authorization(http_, server_url_, std::nullopt);
    if (!found) {
      log::debug(kLogTarget, "finding a server's authorization server failed", {{"error", found.error().message()}});
      co_return false;
    }
    metadata = found->metadata;
    resource = found->resource;
    // Kept so that later renewals skip discovery; the lock ends with this block, before the token
    // request.
    std::lock_guard lock(mutex_);
    metadata_ = metadata;
    resource_ = resource;
  } else {
    std::lock_guard lock(mutex_);
    resource = resource_;
  }
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", refresh->as_string()}, {"resource", resource}};
  auto answer = co_await request_tokens(http_, *metadata, client_id_, std::nullopt, std::move(fields));
  if (!answer) {
    log::debug(kLogTarget, "renewing a server's access token failed", {{"error", answer.error().message()}});
    co_return false;
  }
  json::Value renewed = installed::drop_empty_token_fields(*answer);
  // A server may leave out the refresh token when the old one stays valid. Without carrying it
  // over, the next renewal would find none and return false.
  if (renewed.find("refresh_token") == nullptr) renewed.as_object().set("refresh_token", *refresh);
  {
    std::lock_guard lock(mutex_);
    tokens_ = renewed;
    ++renewals_;
  }
  if (renewed_) {
    // Saving writes the plugin files: off the runtime's threads.
    auto save = [&] { renewed_(client_id_, renewed); };
    // Awaited with renewal_ still held: the lambda's references stay alive, and saves happen in
    // the order of the renewals.
    co_await run_blocking(std::move(save));
  }
  co_return true;
}

}  // namespace zelto::mcp
