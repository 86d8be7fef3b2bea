// What the plugin tools need of the chat's cards: the permission card that
// asks the user before an install, and the sign-in card of a plugin.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::runner_tools {

enum class PermissionAnswer { allowed, always, denied, expired, dismissed };

struct ToolPermissionRequest {
  std::string chat_id;
  std::string bot_id;
  std::string plugin_id;
  std::string plugin_name;
  std::string tool;  // "install" for an install card, which carries no rule
  json::Value arguments;
  std::string summary;
};

class PluginToolCards {
 public:
  virtual ~PluginToolCards() = default;

  // Posts the permission card in the chat and waits for the user's answer
  // (expired after 600 s, dismissed by a new message in the chat).
  virtual Task<PermissionAnswer> describe_tool_permission(std::shared_ptr<app::App> app,
                                                          ToolPermissionRequest request,
                                                          CancellationToken cancel) = 0;

  // Stores a sign-in card for the plugin in the chat (older ones of the
  // plugin dismissed) and gives it, or fails with the text the bot reads:
  // "{id} is not installed on this Runner", "{name} has nothing to sign
  // in to." or "{name} is already signed in.".
  virtual Task<Result<chat::Message>> post_connect_card(std::shared_ptr<app::App> app, std::string chat_id,
                                                        std::string bot_id, std::string plugin_id) = 0;
};

}  // namespace zelto::runner_tools
