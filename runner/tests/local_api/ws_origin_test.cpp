/*
 * Checks, row by row, which page origins is_allowed_ws_origin lets through.
 */
#include "runner/src/local_api/ws_origin.hpp"

#include <gtest/gtest.h>

namespace zelto::local_api {
namespace {

TEST(WsOrigin, OnlyLoopbackPagesAndNativeClientsMayConnect) {
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {std::nullopt, true},
      {"http://localhost:5173", true},
      {"http://LocalHost", true},
      {"http://127.0.0.1:4862", true},
      {"https://127.0.0.2", true},
      {"http://[::1]:1", true},
      {"https://example.com", false},
      {"http://localhost.example.com", false},
      {"http://128.0.0.1", false},
      {"http://[::2]", false},
      {"null", false},
      {"", false},
      {"localhost:5173", false},
      {"file:///tmp/page.html", false},
  };
  for (const auto& [origin, allowed] : cases) {
    EXPECT_EQ(is_allowed_ws_origin(origin), allowed) << origin.value_or("(none)");
  }
}

}  // namespace
}  // namespace zelto::local_api
