// Checking a pasted key with the provider before it is stored: the request
// each built-in key provider gets, and how its answer is judged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/http/http_request.hpp"
#include "runner/src/state/credentials/probed_models.hpp"
#include "runner/src/state/records/roster/provider_status.hpp"

namespace zelto::credentials {

// A probe that gets no answer in this time counts as unreachable.
inline constexpr std::chrono::milliseconds key_probe_limit{20000};

// DeepSeek: GET {base}/models, every trailing "/anthropic" removed, with
// "Authorization: Bearer {key}". Anthropic: GET {base}/v1/models with
// "x-api-key" and "anthropic-version: 2023-06-01" and no Authorization.
http::HttpRequest deepseek_key_probe(std::string_view base, std::string_view key);
http::HttpRequest anthropic_key_probe(std::string_view base, std::string_view key);

// OpenCode Zen and Go: GET {base}{path} with "Authorization: Bearer {key}"
// and the program's User-Agent; the connection picks the usage path of the
// default endpoint or "/v1/models" for any other.
http::HttpRequest opencode_key_probe(std::string_view base, std::string_view path, std::string_view key);

// Sends the request and judges the status: none when 2xx (the body is not
// read); "{name} rejected that key" for 401 and 403; "{name} answered {code
// and phrase}" for any other; "{name} unreachable: {error}" when it cannot
// be sent. The request's own time-out, else key_probe_limit, applies.
Task<std::optional<std::string>> read_key_probe_reply(const http::HttpClient& client, http::HttpRequest request,
                                                      std::string_view name);

inline constexpr std::string_view opencode_go_needs_subscription_text = "OpenCode Go needs an active subscription";

// The same for OpenCode's usage request, where a 403 means the account has
// no Go subscription: "OpenCode Go needs an active subscription" when one
// is required, accepted when not.
Task<std::optional<std::string>> probe_opencode_go_subscription(const http::HttpClient& client,
                                                                http::HttpRequest request, std::string_view name,
                                                                bool subscription_required);

// What a custom provider's probe found: its model list, when it published one.
struct CustomProbe {
  std::optional<std::vector<ProbedModel>> models;
};

// A custom provider's probe, by API kind: messages GET
// {base}/v1/models?limit=1000 with "anthropic-version" and, with a key,
// "x-api-key"; the others GET {base}/models with, with a key,
// "Authorization: Bearer {key}". 401 and 403: "{name} rejected that key", or
// "{name} needs an API key" when none was sent; another status outside 2xx:
// accepted without a list; a 2xx body that is not JSON: "{name} did not
// answer like an API at {base}. Check the base URL."
http::HttpRequest custom_key_probe(roster::CustomApi api, std::string_view base, std::string_view key);
Task<Result<CustomProbe>> probe_provider_key(const http::HttpClient& client, std::string_view name,
                                             std::string_view base, std::string_view key, roster::CustomApi api);

}  // namespace zelto::credentials
