/*
 * Builds the requests that test a provider key and turns the answers into a verdict. For built-in
 * providers a request builder is paired with read_key_probe_reply or
 * probe_opencode_go_subscription, both of which go through judge_key_probe; an empty optional
 * means the key is accepted and a string is the message to show. Custom providers use
 * probe_provider_key, which also reads the body, because the answer has to show that the base URL
 * leads to an API and may carry a model list.
 */
#include "runner/src/state/credentials/key_probes.hpp"

#include <utility>

#include "base/src/base/user_agent.hpp"
#include "base/src/http/reason_phrase.hpp"
#include "base/src/json/parse.hpp"
#include "runner/src/state/credentials/custom_providers.hpp"

namespace zelto::credentials {
namespace {

// 16,777,216 bytes, compared with the body collected so far after each chunk.
constexpr std::size_t max_model_list_bytes = 16 * 1024 * 1024;

http::HttpRequest get(std::string url) {
  http::HttpRequest request;
  request.url = std::move(url);
  request.timeout = key_probe_limit;
  return request;
}

// Sends the request and judges its status; `on_forbidden`, when given,
// replaces the verdict of a 403.
Task<std::optional<std::string>> judge_key_probe(const http::HttpClient& client, http::HttpRequest request,
                                                 std::string who,
                                                 std::optional<std::optional<std::string>> on_forbidden) {
  // Requests made by get() already carry this limit; it is filled in here for a request that came
  // without one.
  if (!request.timeout) request.timeout = key_probe_limit;
  auto response = co_await client.send(std::move(request), CancellationToken());
  if (!response.ok()) co_return who + " unreachable: " + response.error().message();
  const std::uint16_t status = (*response)->head().status;
  if (status >= 200 && status <= 299) co_return std::nullopt;
  // Has to stand before the general 401 and 403 check, or the replacement would not be reached.
  // The outer optional says whether a 403 is judged apart, the inner one is the verdict to give,
  // and an empty inner one accepts the key.
  if (status == 403 && on_forbidden) co_return std::move(*on_forbidden);
  if (status == 401 || status == 403) co_return who + " rejected that key";
  co_return who + " answered " + http::describe_status(status);
}

}  // namespace

http::HttpRequest deepseek_key_probe(std::string_view base, std::string_view key) {
  std::string_view root = without_trailing_slashes(base);
  while (root.ends_with("/anthropic")) root = without_trailing_slashes(root.substr(0, root.size() - 10));
  http::HttpRequest request = get(std::string(root) + "/models");
  request.add_header("Authorization", "Bearer " + std::string(key));
  return request;
}

http::HttpRequest anthropic_key_probe(std::string_view base, std::string_view key) {
  http::HttpRequest request = get(std::string(without_trailing_slashes(base)) + "/v1/models");
  request.add_header("x-api-key", std::string(key));
  request.add_header("anthropic-version", "2023-06-01");
  return request;
}

// The path is appended as it is, so it must bring its own leading slash.
http::HttpRequest opencode_key_probe(std::string_view base, std::string_view path, std::string_view key) {
  http::HttpRequest request = get(std::string(without_trailing_slashes(base)) + std::string(path));
  request.add_header("Authorization", "Bearer " + std::string(key));
  request.add_header("User-Agent", std::string(program_user_agent));
  return request;
}

Task<std::optional<std::string>> read_key_probe_reply(const http::HttpClient& client, http::HttpRequest request,
                                                      std::string_view name) {
  // An owned copy, so the messages built after the answer arrives do not depend on the caller's
  // text.
  std::string who(name);
  co_return co_await judge_key_probe(client, std::move(request), std::move(who), std::nullopt);
}

Task<std::optional<std::string>> probe_opencode_go_subscription(const http::HttpClient& client,
                                                                http::HttpRequest request, std::string_view name,
                                                                bool subscription_required) {
  // A 403 judged apart: the missing plan, or no verdict at all.
  std::optional<std::optional<std::string>> forbidden(std::in_place);
  // When no subscription is required, the inner optional stays empty and a 403 counts as accepted;
  // a 401 is still a rejected key.
  if (subscription_required) *forbidden = std::string(opencode_go_needs_subscription_text);
  std::string who(name);
  co_return co_await judge_key_probe(client, std::move(request), std::move(who), std::move(forbidden));
}

http::HttpRequest custom_key_probe(roster::CustomApi api, std::string_view base, std::string_view key) {
  // Expects a base as clean_custom_base_url leaves it: without "/v1" for the messages kind, which
  // has it added here, and with any "/v1" kept for the others.
  const std::string root(without_trailing_slashes(base));
  if (api == roster::CustomApi::messages) {
    http::HttpRequest request = get(root + "/v1/models?limit=1000");
    request.add_header("anthropic-version", "2023-06-01");
    // Without a key the header is left out entirely, not sent empty, so a server that needs no key
    // can be probed too.
    if (!key.empty()) request.add_header("x-api-key", std::string(key));
    return request;
  }
  http::HttpRequest request = get(root + "/models");
  if (!key.empty()) request.add_header("Authorization", "Bearer " + std::string(key));
  return request;
}

Task<Result<CustomProbe>> probe_provider_key(const http::HttpClient& client, std::string_view name,
                                             std::string_view base, std::string_view key, roster::CustomApi api) {
  const std::string who(name);
  const std::string where(base);
  // Remembered to word a refusal: a 401 means a missing key when none was sent, and a wrong one
  // otherwise.
  const bool keyless = key.empty();
  auto response = co_await client.send(custom_key_probe(api, base, key), CancellationToken());
  if (!response.ok()) co_return fail(who + " unreachable: " + response.error().message());
  const std::uint16_t status = (*response)->head().status;
  if (status == 401 || status == 403) {
    co_return fail(who + (keyless ? " needs an API key" : " rejected that key"));
  }
  // Statuses such as 404 or 500 do not fail the probe, since a server may work without publishing
  // a model list; `models` stays empty for them.
  if (status < 200 || status > 299) co_return CustomProbe{};
  const std::string not_an_api = who + " did not answer like an API at " + where + ". Check the base URL.";
  std::string body;
  while (true) {
    auto chunk = co_await (*response)->read_chunk(CancellationToken());
    if (!chunk.ok()) co_return fail(who + " unreachable: " + chunk.error().message());
    // An empty chunk value marks the end of the body, while a failed chunk is a broken connection
    // and is reported as unreachable.
    if (!*chunk) break;
    body += **chunk;
    // A model list is far smaller; a server that streams on is no API.
    if (body.size() > max_model_list_bytes) co_return fail(not_an_api);
  }
  auto parsed = json::parse(body);
  // A web page served with status 200 ends here: it is not JSON, so the user is pointed to the
  // base URL and not to the key.
  if (!parsed.ok()) co_return fail(not_an_api);
  co_return CustomProbe{parse_model_list(*parsed)};
}

}  // namespace zelto::credentials
