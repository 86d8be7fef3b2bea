/*
 * Checks the options object itself: its debug text, copying it with another session id, and
 * choosing the API key. The key comes from a coroutine, so a small helper runs a task to its end
 * on an event loop of its own and hands back the value.
 */
#include "agent/src/request/request_options.hpp"
#include "agent/tests/support/key_hooks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace zelto::agent {
namespace {

template <class T>
T run(Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    // Thrown out of io.run() below, so a failing task surfaces in the test that called run.
    if (error) std::rethrow_exception(error);
    out = std::move(value);
  });
  // Returns once no work is left, which for a task that finishes means out has been filled.
  io.run();
  return std::move(*out);
}

TEST(RequestOptions, DebugTextNamesHeadersButNeverShowsValues) {
  // Headers are given as x-b, x-a and listed sorted. 1500 ms prints as 1.5s, and the quote in the
  // session id is escaped. The values left out are those of the headers: the session id and
  // metadata are printed, and hooks show only as present.
  RequestOptions full;
  full.headers = {{"x-b", "secret-b"}, {"x-a", "secret-a"}};
  full.timeout = std::chrono::milliseconds(1500);
  full.session_id = "s\"1";
  full.metadata.set("user_id", "u");
  full.hooks = std::make_shared<RequestHooks>();
  struct Case {
    const char* name;
    RequestOptions options;
    const char* text;
  } cases[] = {
      {"default", RequestOptions{},
       "RequestOptions { headers: [], timeout: none, session_id: none, metadata: {}, hooks: none }"},
      {"full", full,
       "RequestOptions { headers: [\"x-a\", \"x-b\"], timeout: 1.5s, session_id: \"s\\\"1\", metadata: "
       "{\"user_id\":\"u\"}, hooks: … }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.options), c.text) << c.name;
  EXPECT_EQ(debug_text(full).find("secret"), std::string::npos);
}

TEST(RequestOptions, WithSessionIdReplacesOnlyTheSessionId) {
  RequestOptions options;
  options.headers["x-a"] = "1";
  const RequestOptions changed = options.with_session_id("abc");
  EXPECT_EQ(changed.session_id, "abc");
  EXPECT_EQ(changed.headers, options.headers);
  // Called on a named object, with_session_id works on a copy and leaves the original without an
  // id.
  EXPECT_FALSE(options.session_id.has_value());
  EXPECT_EQ(RequestOptions{}.with_session_id("x").with_session_id("y").session_id, "y");
}

// The configured key is used only if there are no hooks or they answer nullopt. An empty string is
// an answer, so it replaces the configured key.
TEST(RequestOptions, ResolveApiKey) {
  struct Case {
    const char* name;
    std::shared_ptr<RequestHooks> hooks;
    const char* key;
  } cases[] = {
      {"no hooks", nullptr, "configured"},
      {"default hooks answer none", std::make_shared<RequestHooks>(), "configured"},
      {"hooks answer none", std::make_shared<testing::KeyHooks>(std::nullopt), "configured"},
      {"hooks answer a key", std::make_shared<testing::KeyHooks>("from-hooks"), "from-hooks"},
      {"an empty answer wins", std::make_shared<testing::KeyHooks>(""), ""},
  };
  for (const auto& c : cases) {
    RequestOptions options;
    options.hooks = c.hooks;
    EXPECT_EQ(run(resolve_api_key(options, "configured")), c.key) << c.name;
  }
}

}  // namespace
}  // namespace zelto::agent
