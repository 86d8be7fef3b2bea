/*
 * Creates an HTTP client from the given options and hands it out behind a shared, read-only relay
 * handle.
 */
#include "cli/src/relay/relay_http_client.hpp"

namespace zelto::relay {

Result<RelayHttpClientHandle> build_relay_http_client(http::HttpClientOptions options) {
  return RelayHttpClientHandle(std::make_shared<const RelayHttpClient>(http::HttpClient::create(options)));
}

}  // namespace zelto::relay
