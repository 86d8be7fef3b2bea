// Checking a pasted key with the provider before it is stored: the request
// each built-in key provider gets, and how its answer is judged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/src/base/async/task.hpp"
#include "agent/src/http/http_client.hpp"
#include "agent/src/http/http_request.hpp"

namespace zelto::credentials {

// A probe that gets no answer in this time counts as unreachable.
inline constexpr std::chrono::milliseconds key_probe_limit{20000};

// DeepSeek: GET {base}/models, every trailing "/anthropic" removed, with
// "Authorization: Bearer {key}". Anthropic: GET {base}/v1/models with
// "x-api-key" and "anthropic-version: 2023-06-01" and no Authorization.
http::HttpRequest deepseek_key_probe(std::string_view base, std::string_view key);
http::HttpRequest anthropic_key_probe(std::string_view base, std::string_view key);

// Sends the request and judges the status: none when 2xx (the body is not
// read); "{name} rejected that key" for 401 and 403; "{name} answered {code
// and phrase}" for any other; "{name} unreachable: {error}" when it cannot
// be sent. The request's own time-out, else key_probe_limit, applies.
Task<std::optional<std::string>> read_key_probe_reply(const http::HttpClient& client, http::HttpRequest request,
                                                      std::string_view name);

}  // namespace zelto::credentials
