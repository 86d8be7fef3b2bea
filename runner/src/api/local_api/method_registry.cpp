/*
 * Builds the table of local API methods and carries a request from its name to its outcome. The
 * group functions' entries are joined once into a static table, which standard_methods copies into
 * a registry before adding the handler for "sap." names. Dispatch asks the registry for a handler,
 * awaits it with the whole call, and turns a missing handler into an ordinary failure. Plain
 * functions join the same table through blocking_method, which wraps them as coroutines that run
 * on the blocking pool.
 */
#include "runner/src/api/local_api/method_registry.hpp"

#include <initializer_list>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/api/bot_api/auto_review_method.hpp"
#include "runner/src/api/bot_api/bot_memory_methods.hpp"
#include "runner/src/api/bot_api/bot_methods.hpp"
#include "runner/src/api/bot_api/routine_methods.hpp"
#include "runner/src/api/identity_api/identity_methods.hpp"
#include "runner/src/api/identity_api/pairing_methods.hpp"
#include "runner/src/api/local_api/card_methods.hpp"
#include "runner/src/api/local_api/chat_methods.hpp"
#include "runner/src/api/local_api/chat_work_methods.hpp"
#include "runner/src/api/local_api/device_sync_methods.hpp"
#include "runner/src/api/local_api/message_methods.hpp"
#include "runner/src/api/local_api/session_methods.hpp"
#include "runner/src/api/plugin_api/marketplace_methods.hpp"
#include "runner/src/api/plugin_api/mcp_methods.hpp"
#include "runner/src/api/plugin_api/plugin_methods.hpp"
#include "runner/src/api/provider_api/model_methods.hpp"
#include "runner/src/api/provider_api/provider_custom_methods.hpp"
#include "runner/src/api/provider_api/provider_key_methods.hpp"
#include "runner/src/api/provider_api/provider_sign_in_methods.hpp"
#include "runner/src/api/sap_api/sap_methods.hpp"

namespace zelto::local_api {
namespace {

constexpr std::string_view log_target = "zelto::local_api";

std::vector<MethodEntry> assemble_api_methods() {
  // The groups in the order of the document's sections.
  const std::initializer_list<std::vector<MethodEntry>> groups = {
      session_methods(),
      identity_api::identity_methods(),
      identity_api::pairing_methods(),
      device_sync_methods(),
      bot_api::bot_methods(),
      bot_api::bot_memory_methods(),
      chat_methods(),
      message_methods(),
      chat_work_methods(),
      card_methods(),
      bot_api::routine_methods(),
      bot_api::auto_review_methods(),
      provider_api::provider_key_methods(),
      provider_api::provider_custom_methods(),
      provider_api::provider_sign_in_methods(),
      provider_api::model_methods(),
      plugin_api::marketplace_methods(),
      plugin_api::plugin_methods(),
      plugin_api::mcp_methods(),
  };
  // Elements of an initializer_list are const, so the entries are copied out of the groups rather
  // than moved.
  std::vector<MethodEntry> table;
  for (const std::vector<MethodEntry>& group : groups) table.insert(table.end(), group.begin(), group.end());
  return table;
}

// Case counts and the dot is required: "sap." and "sap.x" match, while "sap" and "SAP.x" do not.
bool is_sap_name(std::string_view name) { return name.size() >= 4 && name.starts_with("sap."); }

Task<MethodOutcome> sap_method(MethodCall call) {
  MethodOutcome outcome = co_await sap_api::handle_sap_request(std::move(call.params), call.app, std::move(call.method));
  co_return outcome;
}

}  // namespace

std::string unknown_method_text(std::string_view name) { return "unknown method " + std::string(name); }

// The span views a function-local static, so it stays valid after the return, and simultaneous
// first calls wait for a single build.
std::span<const MethodEntry> api_methods() {
  // Built once: the bindings it holds keep no state of their own.
  static const std::vector<MethodEntry> table = assemble_api_methods();
  return table;
}

MethodHandler blocking_method(BlockingMethod method) {
  return [method](MethodCall call) -> Task<MethodOutcome> {
    // The work borrows the call, which lives in this frame until the work is done.
    auto work = [method, &call] { return method(*call.app, call.params); };
    co_return co_await run_blocking(std::move(work));
  };
}

void MethodRegistry::add(std::string name, MethodHandler handler) {
  // A repeated name replaces the earlier handler, so when two entries share a name the later one
  // wins.
  methods_.insert_or_assign(std::move(name), std::move(handler));
}

void MethodRegistry::add(std::span<const MethodEntry> methods) {
  for (const MethodEntry& method : methods) add(std::string(method.name), method.handler);
}

// The pointer refers to a handler inside this registry, so the registry must outlive its use. The
// prefix is tested before the map: an entry added under a "sap." name is not returned here, and
// without a SAP handler such a name gives null rather than an empty function to call.
const MethodHandler* MethodRegistry::find(std::string_view name) const {
  if (is_sap_name(name)) return sap_ ? &sap_ : nullptr;
  const auto found = methods_.find(name);
  return found == methods_.end() ? nullptr : &found->second;
}

MethodRegistry standard_methods() {
  MethodRegistry methods(api_methods());
  methods.set_sap_handler(sap_method);
  return methods;
}

// The registry is held by reference across the await, so the caller must keep it alive until the
// task ends.
Task<MethodOutcome> dispatch_api_request(const MethodRegistry& methods, MethodCall call) {
  // A copy, because the call is moved into the handler and the name is still needed for the log
  // line afterwards.
  const std::string method = call.method;
  const MethodHandler* handler = methods.find(method);
  if (handler == nullptr) {
    ZELTO_LOG_DEBUG(log_target, "local API request", {"method", method}, {"outcome", "unknown method"});
    co_return fail(unknown_method_text(method));
  }
  MethodOutcome outcome = co_await (*handler)(std::move(call));
  ZELTO_LOG_DEBUG(log_target, "local API request", {"method", method},
                  {"outcome", outcome ? "result" : "error"});
  co_return outcome;
}

}  // namespace zelto::local_api
