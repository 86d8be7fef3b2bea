/*
 * Adds the per-request options to an HTTP request by appending header lines, and leaves its
 * time-out untouched when the options carry none.
 */
#include "agent/src/request/apply_request_options.hpp"

namespace zelto::agent {

void apply_request_options(http::HttpRequest& request, const RequestOptions& options) {
  if (options.session_id) request.add_header("x-session-affinity", *options.session_id);
  for (const auto& [name, value] : options.headers) request.add_header(name, value);
  if (options.timeout) request.timeout = *options.timeout;
}

}  // namespace zelto::agent
