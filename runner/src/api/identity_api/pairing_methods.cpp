#include "runner/src/api/identity_api/pairing_methods.hpp"

#include "runner/src/devices/pairing/join_pairing.hpp"
#include "runner/src/devices/pairing/offer_pairing.hpp"
#include "runner/src/devices/pairing/pairing_sessions.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::identity_api {

void register_pairing_methods(local_api::MethodRegistry& registry) {
  // Each handler is a coroutine of its own so that the call, and the App it
  // holds, live until the method has finished.
  registry.add("pair.start", [](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
    auto offer = co_await pairing::start_pairing(call.app);
    if (!offer.ok()) co_return std::move(offer).error();
    co_return json::Value(json::Object{{"nonce", offer->nonce}, {"pairing_string", offer->pairing_string}});
  });
  registry.add("pair.status", [](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
    auto nonce = api_params::require_string_param(call.params, "nonce");
    if (!nonce.ok()) co_return std::move(nonce).error();
    co_return pairing::pairing_status(*call.app, *nonce);
  });
  registry.add("pair.cancel", [](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
    auto nonce = api_params::require_string_param(call.params, "nonce");
    if (!nonce.ok()) co_return std::move(nonce).error();
    co_await pairing::remove_pairing_session(call.app, std::move(*nonce));
    co_return json::Value(nullptr);
  });
  registry.add("pair.accept", [](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
    auto text = api_params::require_string_param(call.params, "pairing_string");
    if (!text.ok()) co_return std::move(text).error();
    co_return co_await pairing::join_by_pairing_string(call.app, std::move(*text),
                                              api_params::optional_string_param(call.params, "device_name"));
  });
  registry.add("pair.abort", [](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
    pairing::cancel_pairing_wait(*call.app);
    co_return json::Value(nullptr);
  });
}

}  // namespace zelto::identity_api
