// Calls local API methods through the dispatcher, in-process, against an
// AppFixture's App: the outcome comes back as the reply would carry it.
//
//   ApiDispatch api;
//   EXPECT_EQ(api.call("chats.stop", R"({"chat_id":"c1"})"), "null");
#pragma once

#include <string>
#include <string_view>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

// The result's compact JSON text, or "error: {message}".
inline std::string outcome_text(const local_api::MethodOutcome& outcome) {
  if (!outcome) return "error: " + outcome.error().message();
  return json::write_compact(outcome.value());
}

// Runs one call to its outcome on the loop.
inline std::string call_method(TestLoop& loop, const local_api::MethodRegistry& methods,
                               std::shared_ptr<app::App> app, std::string method, json::Value params) {
  local_api::MethodCall request{std::move(app), std::move(params), std::move(method)};
  return outcome_text(loop.run(local_api::dispatch_api_request(methods, std::move(request))));
}

struct ApiDispatch {
  // Before the loop: the loop's end unwinds the tasks still waiting on it
  // while the App and its clock are there.
  AppFixture fixture;
  TestLoop loop;
  local_api::MethodRegistry methods = local_api::standard_methods();

  std::string call(std::string method, json::Value params = nullptr) {
    return call_method(loop, methods, fixture.shared_app(), std::move(method), std::move(params));
  }
  // Params as JSON text.
  std::string call(std::string method, std::string_view params) {
    return call(std::move(method), json::parse(params).value());
  }
  std::string call(std::string method, const char* params) { return call(std::move(method), std::string_view(params)); }
};

}  // namespace zelto::testing
