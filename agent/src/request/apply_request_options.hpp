// How per-request options reach a provider's HTTP request.
#pragma once

#include "base/src/http/http_request.hpp"
#include "agent/src/request/request_options.hpp"

namespace zelto::agent {

// After the provider's own headers: "x-session-affinity" with the session
// id when there is one, then every option header in ascending name order,
// each added beside any line of the same name, then the time-out as the
// limit of the whole transfer.
void apply_request_options(http::HttpRequest& request, const RequestOptions& options);

}  // namespace zelto::agent
