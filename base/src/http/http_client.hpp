// The outgoing HTTP client: asynchronous requests on the runtime over
// libcurl, HTTP/2 over TLS where the server offers it, the response body
// streamed chunk by chunk with back-pressure.
//
//   auto client = http::HttpClient::create();
//   auto response = co_await client->send(std::move(request), token);
//   if (!response.ok()) … response.error().message() …
//   while (auto chunk = co_await (*response)->read_chunk(token)) …
//
// Safe defaults that no caller can loosen: only http and https, redirects
// never followed (a 3xx is an ordinary response), TLS peer and host checks
// with the system's CA bundle, no signals, no tracing. Nothing but the
// caller's header lines, Host and Content-Length goes out.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/curl_share.hpp"
#include "base/src/http/http_request.hpp"
#include "base/src/http/http_response.hpp"

namespace zelto::http {

struct HttpClientOptions {
  // A response whose status is not 2xx has this long, from its head, to
  // deliver its body; a read past it fails, so a server that stalls an error
  // body cannot hold a caller that waits for it.
  Clock::Duration rejected_body_limit = std::chrono::seconds(10);
  // The clock of time-outs and of the limit above; null: the clock of the
  // calling task's executor.
  Clock* clock = nullptr;
  // Body bytes one transfer holds for its reader before it pauses the
  // download until the reader has taken them.
  std::size_t held_body_limit = 256 * 1024;
  // Connections, DNS answers and TLS sessions of this pool only (from
  // make_connection_pool); null: the pool of the executing context, shared
  // by every client without one.
  std::shared_ptr<CurlShare> connection_pool;
};

// Shared and thread-safe. Creating one starts nothing; transfers run on the
// executor of the task that sends them, sharing connections per execution
// context.
class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  static std::shared_ptr<HttpClient> create(HttpClientOptions options = {});

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and completes when the status and headers of the
  // final response are in (or at the failure). A failure (connection, TLS,
  // time-out, an invalid header line) carries libcurl's text without the
  // URL's query or user-info; it never holds a header value. `abort` ends the
  // transfer at once, closing its connection; so does dropping the
  // response before its body ended.
  Task<Result<std::unique_ptr<HttpResponse>>> send(HttpRequest request, CancellationToken abort) const;

  // The most body bytes any one transfer of this client has held for its
  // reader at once (for tests and diagnostics).
  std::size_t peak_held_bytes() const;

  struct Counters;

 private:
  explicit HttpClient(HttpClientOptions options);

  HttpClientOptions options_;
  std::shared_ptr<Counters> counters_;
};

}  // namespace zelto::http
