// Local API calls through the dispatcher against an App whose relay is the
// fake relay: the App's manual clock moves on whenever the call sleeps, and
// the loop waits for the relay in real time.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/src/json/parse.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync::testing_support {

inline Task<relay::RelayResult<std::string>> dispatched_text(const local_api::MethodRegistry* methods,
                                                              local_api::MethodCall call) {
  local_api::MethodOutcome outcome = co_await local_api::dispatch_api_request(*methods, std::move(call));
  co_return testing::outcome_text(outcome);
}

struct MethodsOnRelay : SyncSetup {
  local_api::MethodRegistry methods = local_api::standard_methods();

  MethodsOnRelay() : SyncSetup(true) {}

  // The result's compact JSON text, or "error: {message}".
  std::string call(std::string method, std::string_view params = "null") {
    local_api::MethodCall request{f.shared_app(), json::parse(params).value(), std::move(method)};
    relay::RelayResult<std::string> text = drive(dispatched_text(&methods, std::move(request)));
    return text.ok() ? *text : "did not end";
  }

  // This Device's machine record, registered on the fake relay.
  void paired() {
    give_machine(true);
    register_on_relay();
  }
};

}  // namespace zelto::sync::testing_support
