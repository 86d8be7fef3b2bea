/*
 * Sends the HTTP requests that sign-ins need, with one time limit per request and a bound on the
 * body. send_sign_in_request sends through send_sign_in_head, then collects the body with
 * read_sign_in_body unless the status is a rejection the caller does not want read.
 */
#include "runner/src/plugins/mcp/host_http.hpp"

#include <utility>

namespace zelto::mcp {

Task<Result<std::string>> read_sign_in_body(http::HttpResponse& response) {
  CancellationToken abort;
  std::string body;
  for (;;) {
    auto chunk = co_await response.read_chunk(abort);
    if (!chunk) co_return std::move(chunk).error();
    // A chunk result without a value marks the end of the body.
    if (!*chunk) break;
    // Checked before appending, so `body` never grows past the bound: exactly 1 MiB passes, one
    // byte more fails. The shift turns 1048576 into the 1 shown in the text.
    if (body.size() + (*chunk)->size() > kMaxSignInBodyBytes)
      co_return fail("The answer is over the " + std::to_string(kMaxSignInBodyBytes >> 20) + " MiB limit");
    body += **chunk;
  }
  co_return body;
}

Task<Result<std::unique_ptr<http::HttpResponse>>> send_sign_in_head(const HostHttp& http, http::HttpRequest request) {
  request.timeout = http.limit;
  co_return co_await http.client->send(std::move(request), CancellationToken{});
}

Task<Result<HttpAnswer>> send_sign_in_request(const HostHttp& http, http::HttpRequest request, bool read_rejected_body) {
  auto response = co_await send_sign_in_head(http, std::move(request));
  if (!response) co_return std::move(response).error();
  HttpAnswer answer{(*response)->head(), std::nullopt};
  const bool accepted = answer.head.status >= 200 && answer.head.status <= 299;
  // The body stays none here, which callers can tell apart from a body that was read and is empty.
  if (!accepted && !read_rejected_body) co_return answer;
  auto body = co_await read_sign_in_body(**response);
  if (!body) co_return std::move(body).error();
  answer.body = std::move(*body);
  co_return answer;
}

http::HttpRequest form_post(std::string url, std::string form) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.add_header("accept", "application/json");
  request.add_header("content-type", "application/x-www-form-urlencoded");
  request.body = std::move(form);
  return request;
}

}  // namespace zelto::mcp
