/*
 * Checks how request options are written onto an HTTP request that already has a header line: the
 * session id first, then the extra headers, then the time limit.
 */
#include "agent/src/request/apply_request_options.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/fake_provider_server.hpp"

namespace zelto::agent {
namespace {

using namespace std::chrono_literals;

TEST(ApplyRequestOptions, SessionThenHeadersByNameThenTimeOut) {
  struct Case {
    const char* name;
    RequestOptions options;
    std::vector<http::HeaderLine> headers;
    std::optional<std::chrono::milliseconds> timeout;
  };
  RequestOptions full;
  full.session_id = "s-1";
  // Given out of order on purpose: the lines must come out as Accept, x-a, x-b.
  full.headers = {{"x-b", "2"}, {"Accept", "text/plain"}, {"x-a", "1"}};
  full.timeout = 30s;
  const Case cases[] = {
      {"nothing", RequestOptions{}, {{"Accept", "text/event-stream"}}, std::nullopt},
      {"all, added beside the provider's own lines", full,
       {{"Accept", "text/event-stream"}, {"x-session-affinity", "s-1"}, {"Accept", "text/plain"}, {"x-a", "1"}, {"x-b", "2"}},
       30s},
      {"an empty session id still goes out", RequestOptions{}.with_session_id(""),
       {{"Accept", "text/event-stream"}, {"x-session-affinity", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::HttpRequest request;
    // Stands for a line the provider set itself. The options' own Accept is added after it, not in
    // its place, so the request then holds two Accept lines.
    request.add_header("Accept", "text/event-stream");
    apply_request_options(request, c.options);
    EXPECT_EQ(request.headers, c.headers);
    EXPECT_EQ(request.timeout, c.timeout);
  }
}

}  // namespace
}  // namespace zelto::agent
