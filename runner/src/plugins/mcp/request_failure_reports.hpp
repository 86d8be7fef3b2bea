// A transport that sends each request on its own (HTTP) learns of a
// request's failure before any answer comes: it reports the request's id
// and why to the client, which set the handler once before its first send.
#pragma once

#include <cstdint>
#include <functional>

#include "runner/src/plugins/mcp/mcp_error.hpp"

namespace zelto::mcp {

class RequestFailureReports {
 public:
  virtual ~RequestFailureReports() = default;
  virtual void on_request_failure(std::function<void(std::int64_t, McpError)> handler) = 0;
};

}  // namespace zelto::mcp
