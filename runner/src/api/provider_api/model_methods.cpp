/*
 * Offers `models.reload`, whose handler awaits a forced refresh of the App's catalog and returns
 * that outcome as it is.
 */
#include "runner/src/api/provider_api/model_methods.hpp"

#include "runner/src/api/local_api/forced_refresh.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"

namespace zelto::provider_api {
namespace {

Task<local_api::MethodOutcome> reload_models(local_api::MethodCall call) {
  co_return co_await local_api::forced_refresh(*call.app->catalog);
}

}  // namespace

std::vector<local_api::MethodEntry> model_methods() { return {{"models.reload", reload_models}}; }

}  // namespace zelto::provider_api
