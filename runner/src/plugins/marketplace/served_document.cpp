/*
 * Sends one GET and sorts the answer into three outcomes: a 304 becomes NotModified, a 2xx becomes
 * the body with its tag, and everything else becomes an error. The body is read chunk by chunk
 * under a size limit, and a failure midway discards what was read.
 */
#include "runner/src/plugins/marketplace/served_document.hpp"

#include <algorithm>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/user_agent.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/http/http_request.hpp"
#include "base/src/http/http_response.hpp"
#include "base/src/http/reason_phrase.hpp"

namespace zelto::marketplace {
namespace {

// Both documents are tens of kilobytes; a larger body is not one of them.
constexpr std::size_t served_document_max_bytes = 8 * 1024 * 1024;

// An unfit tag counts as no tag instead of failing the fetch: the document is still delivered, but
// without a tag to send back next time. An empty value passes and stays an empty tag.
std::optional<std::string> visible_etag(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const bool visible = std::all_of(value->begin(), value->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  if (!visible) return std::nullopt;
  return std::string(*value);
}

}  // namespace

std::string served_document_status_text(std::string_view url, std::uint16_t status) {
  return std::string(url) + " answered " + http::describe_status(status);
}

Task<Result<ServedDocument>> fetch_served_document(const zelto::http::HttpClient& client, std::optional<std::string> etag,
                                                   std::string url) {
  http::HttpRequest request;
  // Copied, since the error texts below still need the URL.
  request.url = url;
  request.timeout = served_document_timeout;
  request.add_header("User-Agent", std::string(program_user_agent));
  if (etag) request.add_header("If-None-Match", *etag);
  CancellationToken abort;
  auto sent = co_await client.send(std::move(request), abort);
  if (!sent) co_return fail(sent.error().message());
  std::unique_ptr<http::HttpResponse> response = std::move(sent).value();
  const std::uint16_t status = response->head().status;
  // Must come before the range check, which would report 304 as a failure.
  if (status == 304) co_return ServedDocument(NotModified{});
  if (status < 200 || status > 299) co_return fail(served_document_status_text(url, status));

  FetchedDocument document{{}, visible_etag(response->head().header("ETag"))};
  for (;;) {
    auto chunk = co_await response->read_chunk(abort);
    if (!chunk) co_return fail(chunk.error().message());
    // A successful read without a chunk marks the end of the body.
    if (!chunk.value()) break;
    // Tested before appending, so the collected body never exceeds the limit: exactly 8388608
    // bytes are accepted, one more fails.
    if (document.body.size() + chunk.value()->size() > served_document_max_bytes) {
      co_return fail(url + " sent more than " + std::to_string(served_document_max_bytes / (1024 * 1024)) + " MiB");
    }
    document.body += *chunk.value();
  }
  co_return ServedDocument(std::move(document));
}

}  // namespace zelto::marketplace
