#include "runner/src/devices/sync/sync_socket_url.hpp"

#include <gtest/gtest.h>

#include "runner/src/devices/relay/relay_url_rule.hpp"

namespace zelto::sync {
namespace {

TEST(SyncSocketUrl, SchemeBecomesTheWebSocketOneAndTheRestStaysAsWritten) {
  struct Case {
    const char* relay;
    bool plain_allowed;
    const char* expected;  // nullptr: refused by the relay URL rule
  };
  const Case cases[] = {
      {"https://r.test", false, "wss://r.test/v1/sync"},
      // The token must not fall back to plain text because of letter case.
      {"HTTPS://r.test", false, "wss://r.test/v1/sync"},
      {"https://r.test/", false, "wss://r.test//v1/sync"},
      {"https://r.test:8443/base", false, "wss://r.test:8443/base/v1/sync"},
      {"http://127.0.0.1:9", false, "ws://127.0.0.1:9/v1/sync"},
      {"http://r.test", false, nullptr},
      {"http://r.test", true, "ws://r.test/v1/sync"},
      {"ftp://r.test", false, nullptr},
      {"ftp://r.test", true, nullptr},
      {"wss://r.test", false, nullptr},
      {"r.test", false, nullptr},
      {"r.test", true, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relay) + (c.plain_allowed ? " (plain allowed)" : ""));
    relay::RelayResult<std::string> url = sync_socket_url(c.relay, c.plain_allowed);
    if (c.expected == nullptr) {
      ASSERT_FALSE(url.ok()) << *url;
      // Each refused row gives the same error, whatever was wrong with the URL, and it carries no
      // status.
      EXPECT_EQ(url.error(), (relay::RelayCallError{std::string(relay::relay_url_needs_https_text), std::nullopt}));
    } else {
      ASSERT_TRUE(url.ok()) << url.error().message;
      EXPECT_EQ(*url, c.expected);
    }
  }
}

}  // namespace
}  // namespace zelto::sync
