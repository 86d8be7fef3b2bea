#include "runner/src/api/local_api/method_registry.hpp"

#include <array>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/api/bot_api/bot_api_methods.hpp"
#include "runner/src/api/device_requests/device_requests.hpp"
#include "runner/src/api/identity_api/identity_methods.hpp"
#include "runner/src/api/identity_api/pairing_methods.hpp"
#include "runner/src/api/local_api/chat_methods.hpp"
#include "runner/src/api/local_api/chat_work_methods.hpp"
#include "runner/src/api/local_api/command_card_methods.hpp"
#include "runner/src/api/local_api/device_sync_methods.hpp"
#include "runner/src/api/local_api/message_methods.hpp"
#include "runner/src/api/local_api/session_methods.hpp"
#include "runner/src/api/plugin_api/marketplace_methods.hpp"
#include "runner/src/api/plugin_api/mcp_methods.hpp"
#include "runner/src/api/plugin_api/plugin_methods.hpp"
#include "runner/src/api/plugin_api/sign_in_methods.hpp"
#include "runner/src/api/provider_api/provider_key_methods.hpp"
#include "runner/src/api/provider_api/provider_sign_in_methods.hpp"
#include "runner/src/api/sap_api/sap_methods.hpp"
#include "runner/src/plugins/mcp_tools/standard_server_sign_ins.hpp"

namespace zelto::local_api {
namespace {

constexpr std::string_view log_target = "zelto::local_api";

constexpr std::array<std::string_view, 80> method_names = {
    "hello", "bootstrap",
    "identity.create", "identity.restore",
    "pair.start", "pair.status", "pair.cancel", "pair.accept", "pair.abort",
    "device.rename", "device.unpair",
    "identity.forget", "identity.delete",
    "sync.account", "sync.wake", "ui.watching", "push.register", "push.unregister", "config.set",
    "bots.create", "bots.update", "bots.delete",
    "chats.create", "chats.dm",
    "chats.send", "files.path",
    "chats.stop", "chats.compact",
    "bots.memory", "bots.memory.write",
    "chats.delete", "chats.rename", "chats.pin", "chats.add_bot", "chats.remove_bot", "chats.set_owner",
    "chats.search", "chats.messages",
    "chats.mark_read",
    "routines.create", "routines.update", "routines.delete", "routines.run", "routines.describe",
    "marketplace", "marketplace.reload", "plugins.install", "plugins.uninstall", "plugins.set_variables",
    "plugins.connect", "plugins.auth.cancel", "plugins.detail", "plugins.sign_out",
    "mcp.parse", "mcp.get", "mcp.list", "mcp.hide_tool", "mcp.reconnect", "mcp.reload", "mcp.remove",
    "mcp.save", "mcp.set_enabled", "mcp.sign_in", "mcp.sign_out",
    "auto_review.set",
    "chats.permission", "bash.stdin", "bash.stop",
    "providers.api_key", "providers.connect_deepseek", "providers.connect_anthropic",
    "providers.connect_opencode", "providers.connect_opencode_go",
    "providers.list_models", "providers.connect_custom",
    "providers.connect_chatgpt", "providers.connect_grok", "providers.auth.cancel",
    "providers.disconnect",
    "models.reload",
};

bool is_sap_name(std::string_view name) { return name.size() >= 4 && name.starts_with("sap."); }

Task<MethodOutcome> sap_method(MethodCall call) {
  MethodOutcome outcome = co_await sap_api::handle_sap_request(std::move(call.params), call.app, std::move(call.method));
  co_return outcome;
}

}  // namespace

std::string unknown_method_text(std::string_view name) { return "unknown method " + std::string(name); }

std::span<const std::string_view> api_method_names() { return method_names; }

MethodHandler blocking_method(BlockingMethod method) {
  return [method](MethodCall call) -> Task<MethodOutcome> {
    // The work borrows the call, which lives in this frame until the work is done.
    auto work = [method, &call] { return method(*call.app, call.params); };
    co_return co_await run_blocking(std::move(work));
  };
}

void MethodRegistry::add(std::string name, MethodHandler handler) {
  methods_.insert_or_assign(std::move(name), std::move(handler));
}

const MethodHandler* MethodRegistry::find(std::string_view name) const {
  if (is_sap_name(name)) return sap_ ? &sap_ : nullptr;
  const auto found = methods_.find(name);
  return found == methods_.end() ? nullptr : &found->second;
}

MethodRegistry standard_methods() {
  MethodRegistry methods;
  add_session_methods(methods);
  bot_api::register_bot_methods(methods);
  bot_api::register_bot_memory_methods(methods, bot_api::default_bot_api_seams());
  bot_api::register_routine_methods(methods, bot_api::default_bot_api_seams());
  add_chat_methods(methods);
  add_message_methods(methods);
  add_command_card_methods(methods, device_requests::forward_to_bot_runner);
  add_chat_work_methods(methods);
  identity_api::register_identity_methods(methods);
  identity_api::register_pairing_methods(methods);
  provider_api::register_provider_key_methods(methods);
  provider_api::register_provider_sign_in_methods(methods);
  plugin_api::register_marketplace_methods(methods);
  plugin_api::register_plugin_methods(methods, bot_api::default_bot_api_seams().runners);
  plugin_api::register_sign_in_methods(methods, bot_api::default_bot_api_seams().runners,
                                       sign_in::browser_page_opener());
  plugin_api::register_mcp_methods(methods, bot_api::default_bot_api_seams().runners,
                                   mcp_tools::standard_server_sign_ins());
  add_device_sync_methods(methods);
  methods.set_sap_handler(sap_method);
  return methods;
}

Task<MethodOutcome> dispatch_api_request(const MethodRegistry& methods, MethodCall call) {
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
