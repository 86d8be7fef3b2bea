/*
 * Builds the GET request that tries a pasted key and turns the answer into either nothing or a
 * sentence for the user. The two builders only assemble a request; read_key_probe_reply sends it,
 * so a caller picks the builder for its provider and hands the result on.
 */
#include "cli/src/credentials/key_probes.hpp"

#include <utility>

#include "agent/src/http/reason_phrase.hpp"
#include "cli/src/credentials/custom_providers.hpp"

namespace zelto::credentials {
namespace {

http::HttpRequest get(std::string url) {
  http::HttpRequest request;
  request.url = std::move(url);
  request.timeout = key_probe_limit;
  return request;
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

Task<std::optional<std::string>> read_key_probe_reply(const http::HttpClient& client, http::HttpRequest request,
                                                      std::string_view name) {
  if (!request.timeout) request.timeout = key_probe_limit;
  // An own copy, since a view does not keep its text alive while the coroutine is suspended.
  const std::string who(name);
  auto response = co_await client.send(std::move(request), CancellationToken());
  if (!response.ok()) co_return who + " unreachable: " + response.error().message();
  const std::uint16_t status = (*response)->head().status;
  if (status >= 200 && status <= 299) co_return std::nullopt;
  if (status == 401 || status == 403) co_return who + " rejected that key";
  // A 429 or a 500 lands here too: no verdict on the key, yet still not a pass.
  co_return who + " answered " + http::describe_status(status);
}

}  // namespace zelto::credentials
