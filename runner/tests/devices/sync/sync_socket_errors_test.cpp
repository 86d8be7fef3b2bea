/*
 * Checks how a failed socket opening becomes a RelayCallError: the HTTP status is kept when the
 * relay answered the upgrade, and is nullopt otherwise. The last test covers the step before
 * sending, where bearer_authorization builds the header value or returns an error.
 */
#include "runner/src/devices/sync/sync_socket_errors.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace zelto::sync {
namespace {

TEST(SyncSocketErrors, RefusedUpgradeCarriesItsStatusAndPhrase) {
  struct Case {
    std::uint16_t status;
    const char* message;
  };
  // 599 has no standard phrase, so a placeholder fills its place while the number is kept.
  const Case cases[] = {
      {401, "sync socket refused (401 Unauthorized)"},
      {404, "sync socket refused (404 Not Found)"},
      {410, "sync socket refused (410 Gone)"},
      {426, "sync socket refused (426 Upgrade Required)"},
      {599, "sync socket refused (599 <unknown status code>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const relay::RelayCallError expected{c.message, c.status};
    EXPECT_EQ(sync_socket_refused(c.status), expected);
    // The error code and status together must give the same result as building the refusal from
    // the status alone.
    EXPECT_EQ(describe_sync_socket_error(boost::beast::websocket::error::upgrade_declined, c.status), expected);
  }
}

TEST(SyncSocketErrors, OtherClientFailuresHaveNoStatus) {
  const boost::system::error_code refused = boost::asio::error::connection_refused;
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(describe_sync_socket_error(refused), (relay::RelayCallError{"sync socket: " + refused.message(), std::nullopt}));
  // A declined upgrade whose response never arrived has no status to report.
  const boost::system::error_code declined = boost::beast::websocket::error::upgrade_declined;
  EXPECT_EQ(describe_sync_socket_error(declined),
            (relay::RelayCallError{"sync socket: " + declined.message(), std::nullopt}));
}

TEST(SyncSocketErrors, BearerValueRefusesBytesThatWouldSplitTheRequest) {
  EXPECT_EQ(*bearer_authorization("tok.en-_~+/="), "Bearer tok.en-_~+/=");
  // Tab is the one control character let through, as HTTP allows it inside a header value.
  EXPECT_EQ(*bearer_authorization("a\tb"), "Bearer a\tb");
  // The explicit length 3 keeps the NUL in the string; without it the token would be just "a".
  for (const std::string& token : {std::string("a\r\nx-evil: 1"), std::string("a\nb"), std::string("a\rb"),
                                  std::string("a\0b", 3), std::string("a\x7f")}) {
    relay::RelayResult<std::string> value = bearer_authorization(token);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error(), (relay::RelayCallError{std::string(token_not_header_value_text), std::nullopt}));
  }
}

}  // namespace
}  // namespace zelto::sync
