/*
 * Adapts the pairing module to five API handlers, which read the parameters they need, call one
 * pairing function and turn its outcome into an answer. The offering side starts a session and
 * gets a nonce, which later status and cancel calls must bring back to name that session. The
 * joining side hands over the pairing string and can abort its wait. No state is kept here.
 */
#include "runner/src/api/identity_api/pairing_methods.hpp"

#include "runner/src/devices/pairing/join_pairing.hpp"
#include "runner/src/devices/pairing/offer_pairing.hpp"
#include "runner/src/devices/pairing/pairing_sessions.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::identity_api {
namespace {

// Each handler is a coroutine of its own so that the call, and the App it
// holds, live until the method has finished.

Task<local_api::MethodOutcome> start(local_api::MethodCall call) {
  auto offer = co_await pairing::start_pairing(call.app);
  if (!offer.ok()) co_return std::move(offer).error();
  co_return json::Value(json::Object{{"nonce", offer->nonce}, {"pairing_string", offer->pairing_string}});
}

Task<local_api::MethodOutcome> status(local_api::MethodCall call) {
  auto nonce = api_params::require_string_param(call.params, "nonce");
  if (!nonce.ok()) co_return std::move(nonce).error();
  co_return pairing::pairing_status(*call.app, *nonce);
}

Task<local_api::MethodOutcome> cancel(local_api::MethodCall call) {
  auto nonce = api_params::require_string_param(call.params, "nonce");
  if (!nonce.ok()) co_return std::move(nonce).error();
  // The answer is null once the removal has finished; whether a session was found is not reported.
  co_await pairing::remove_pairing_session(call.app, std::move(*nonce));
  co_return json::Value(nullptr);
}

Task<local_api::MethodOutcome> accept(local_api::MethodCall call) {
  auto text = api_params::require_string_param(call.params, "pairing_string");
  if (!text.ok()) co_return std::move(text).error();
  co_return co_await pairing::join_by_pairing_string(call.app, std::move(*text),
                                                     api_params::optional_string_param(call.params, "device_name"));
}

// Reads no parameters: the wait is reached through the App alone, so the client need not name it.
Task<local_api::MethodOutcome> abort(local_api::MethodCall call) {
  pairing::cancel_pairing_wait(*call.app);
  co_return json::Value(nullptr);
}

}  // namespace

std::vector<local_api::MethodEntry> pairing_methods() {
  return {
      {"pair.start", start}, {"pair.status", status}, {"pair.cancel", cancel},
      {"pair.accept", accept}, {"pair.abort", abort},
  };
}

}  // namespace zelto::identity_api
