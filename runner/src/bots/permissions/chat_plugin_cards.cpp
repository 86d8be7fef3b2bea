/*
 * Connects the plugin tools' card interface to the chat's permission requests and sign-in cards. A
 * permission request is repacked as a PermissionAsk, awaited until it has an outcome, and that
 * outcome is translated into the interface's own answer type. Connect cards are handed straight
 * on, with their result or failure unchanged.
 */
#include "runner/src/bots/permissions/chat_plugin_cards.hpp"

#include <utility>

#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/plugins/mcp_tools/sign_in_cards.hpp"

namespace zelto::permissions {
namespace {

// A superseded request becomes `dismissed`, kept apart from `denied` so the caller can tell that
// the user did not say no. A value outside the enum counts as denied.
runner_tools::PermissionAnswer answer_of(PermissionOutcome outcome) {
  switch (outcome) {
    case PermissionOutcome::allow: return runner_tools::PermissionAnswer::allowed;
    case PermissionOutcome::always: return runner_tools::PermissionAnswer::always;
    case PermissionOutcome::deny: return runner_tools::PermissionAnswer::denied;
    case PermissionOutcome::expired: return runner_tools::PermissionAnswer::expired;
    case PermissionOutcome::superseded: return runner_tools::PermissionAnswer::dismissed;
  }
  return runner_tools::PermissionAnswer::denied;
}

// Holds no state; what a call needs comes in as its arguments.
class ChatPluginCards final : public runner_tools::PluginToolCards {
 public:
  Task<runner_tools::PermissionAnswer> describe_tool_permission(std::shared_ptr<app::App> app,
                                                                runner_tools::ToolPermissionRequest request,
                                                                CancellationToken cancel) override {
    PermissionAsk ask;
    ask.card.plugin_id = std::move(request.plugin_id);
    ask.card.plugin_name = std::move(request.plugin_name);
    ask.card.tool = std::move(request.tool);
    ask.card.summary = std::move(request.summary);
    ask.card.arguments = std::move(request.arguments);
    ask.chat_id = std::move(request.chat_id);
    ask.bot_id = std::move(request.bot_id);
    // The token travels with the request, so the wait for an answer is tied to the tool call that
    // asked.
    ask.cancel = std::move(cancel);
    Task<PermissionOutcome> asking = ask_permission(std::move(app), std::move(ask));
    const PermissionOutcome outcome = co_await std::move(asking);
    co_return answer_of(outcome);
  }

  Task<Result<chat::Message>> post_connect_card(std::shared_ptr<app::App> app, std::string chat_id, std::string bot_id,
                                                std::string plugin_id) override {
    Task<Result<chat::Message>> posting =
        mcp_tools::post_connect_card(std::move(app), std::move(chat_id), std::move(bot_id), std::move(plugin_id));
    co_return co_await std::move(posting);
  }
};

}  // namespace

std::shared_ptr<runner_tools::PluginToolCards> chat_plugin_cards() { return std::make_shared<ChatPluginCards>(); }

}  // namespace zelto::permissions
