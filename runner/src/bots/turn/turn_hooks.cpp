/*
 * Connects a turn to the agent loop: it puts the permission request before a tool call, hands over
 * the messages the user sent meanwhile, and turns the loop's messages into what the model reads. A
 * steering message stays a custom message on its way: it comes off the queue in steering_messages,
 * gets its files through the pending input step, and becomes user input in convert_messages. The
 * caller receives the compaction hooks, which are given TurnHooks to work with. Both share the
 * turn's attachment files and cancel token.
 */
#include "runner/src/bots/turn/turn_hooks.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/src/codemode/codemode_tool.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"
#include "runner/src/bots/turn/attachment_files.hpp"
#include "runner/src/bots/turn/compaction_switches.hpp"
#include "runner/src/bots/turn/mid_turn_compaction.hpp"
#include "runner/src/bots/turn/steering.hpp"
#include "runner/src/bots/turn/steering_attachments.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_dependencies.hpp"
#include "runner/src/bots/turn/turn_progress.hpp"
#include "runner/src/bots/turn/turn_setup.hpp"

namespace zelto::turn {

namespace {

// The permission hook, and the agent's side of a direct chat's steering.
class TurnHooks final : public agent::AgentHooks {
 public:
  // Copies its facts out of setup, so later changes to the setup's chat don't reach the hooks. The
  // App is held by plain reference and must outlive them. The turn to review is anchored at the
  // anchor message, or at the job's trigger message when there is no anchor.
  TurnHooks(app::App& app, std::shared_ptr<AttachmentFiles> attachment_files, const TurnSetup& setup,
            bool accepts_images, std::shared_ptr<const mcp_tools::ScriptToolHost> script_host,
            std::shared_ptr<tools::OutsideWriteLeave> outside_writes)
      : app_(app),
        attachment_files_(std::move(attachment_files)),
        steering_(setup.steering),
        cancel_(setup.cancel),
        working_folder_(setup.working_folder),
        accepts_images_(accepts_images),
        shared_app_(setup.app),
        chat_id_(setup.chat.meta.id),
        bot_(setup.bot),
        review_turn_{setup.routine, setup.anchor_message_id.value_or(setup.job.trigger_message_id)},
        script_host_(std::move(script_host)),
        outside_writes_(std::move(outside_writes)) {}

  // Turns the permission verdict into one of three answers: no answer lets the call run as it is,
  // an answer with arguments lets it run with those instead, and a blocking answer carries the
  // refusal as its reason.
  Task<std::optional<agent::BeforeToolCallAnswer>> before_tool_call(agent::BeforeToolCallContext context) override {
    permissions::ToolCallCheck call;
    call.app = shared_app_;
    call.call_id = std::string(context.tool_call.id.view());
    call.tool_name = std::string(context.tool_call.name.view());
    call.arguments = context.arguments;
    call.chat_id = chat_id_;
    call.bot = bot_;
    call.working_folder = working_folder_;
    call.cancel = context.cancel;
    // A call made from inside a codemode script takes the script's source along to the check. If
    // the parent's arguments are no object, or code is no string, script_code stays unset.
    if (context.parent_call != nullptr && context.parent_call->name.view() == codemode::kCodemodeToolName) {
      const json::Value& parent = context.parent_call->arguments.get();
      const json::Value* code = parent.is_object() ? parent.find("code") : nullptr;
      if (code != nullptr && code->is_string()) call.script_code = code->as_string();
    }
    // A routine's run has nobody there to answer.
    call.unattended = review_turn_.routine.has_value();
    call.turn = review_turn_;
    // The callback holds its own share of the queue, so it doesn't depend on this object's
    // lifetime; without a queue it answers false.
    call.steering_waiting = [steering = steering_] { return steering && steering->has_queued(); };
    if (script_host_) call.find_mcp_tool = permissions::script_tool_lookup(script_host_);
    call.outside_writes = outside_writes_;
    Task<permissions::ToolCallVerdict> checking = permissions::request_tool_permission(std::move(call));
    const permissions::ToolCallVerdict verdict = co_await std::move(checking);
    agent::BeforeToolCallAnswer answer;
    if (verdict.proceeds()) {
      if (!verdict.arguments) co_return std::nullopt;
      answer.arguments = verdict.arguments;
      co_return answer;
    }
    answer.block = true;
    answer.reason = verdict.refusal;
    // Only a superseded verdict asks the loop to end as well; an ordinary refusal blocks just this
    // call.
    answer.terminate = verdict.superseded;
    co_return answer;
  }

  // Empties the queue without waiting, so one call can return several messages. Without a queue
  // the list is empty.
  Task<std::vector<agent::AgentMessage>> steering_messages() override {
    std::vector<agent::AgentMessage> messages;
    // A stopped turn leaves what is queued to the messages' own jobs.
    if (steering_ && !cancel_.is_cancelled()) {
      while (auto message = steering_->try_receive()) messages.emplace_back(steering_agent_message(*message));
    }
    co_return messages;
  }

  // Each message by itself: a steering message becomes its user message or
  // nothing, a checkpoint its summary, any other custom message nothing.
  bool converts_each_message_alone() const override { return true; }

  std::vector<agent::AgentMessage> convert_messages(std::span<const agent::AgentMessage> messages) override {
    std::vector<agent::AgentMessage> read;
    read.reserve(messages.size());
    for (const agent::AgentMessage& message : messages) {
      const auto* custom = std::get_if<agent::CustomMessage>(&message);
      if (!custom || custom->kind != steering_message_kind) {
        read.push_back(message);
        continue;
      }
      // Data that doesn't read as a chat message, or that yields no input, drops out here without
      // an error.
      auto steered = chat::read_message_value(custom->data.get());
      if (!steered) continue;
      if (auto input = build_synced_turn_input(app_, *attachment_files_, *steered, working_folder_, accepts_images_)) {
        read.push_back(std::move(*input));
      }
    }
    // The expansion works on the whole list, after the steering messages are replaced and before
    // provider_messages, so that the summaries are in place when the provider's list is made.
    return agent::provider_messages(expand_compaction_messages(read));
  }

 private:
  app::App& app_;
  std::shared_ptr<AttachmentFiles> attachment_files_;
  std::shared_ptr<Receiver<chat::Message>> steering_;
  CancellationToken cancel_;
  std::filesystem::path working_folder_;
  bool accepts_images_;
  std::shared_ptr<app::App> shared_app_;
  std::string chat_id_;
  roster::Bot bot_;
  review::ReviewTurn review_turn_;
  // The turn's one script host: the MCP tool behind a called name.
  std::shared_ptr<const mcp_tools::ScriptToolHost> script_host_;
  std::shared_ptr<tools::OutsideWriteLeave> outside_writes_;
};

// Relayed steering messages get their files before the model reads them.
PendingInputStep pending_input_step(const TurnSetup& setup, std::shared_ptr<AttachmentFiles> attachment_files) {
  // Captures values and shared pointers, not setup itself: the step runs later, inside the loop,
  // by when setup may have changed.
  return [app = setup.app, attachment_files = std::move(attachment_files), bot = setup.bot,
          folder = setup.working_folder, cancel = setup.cancel](std::vector<agent::AgentMessage> context) {
    return fetch_message_attachments(std::move(context), *app, *attachment_files, bot, folder, cancel);
  };
}

}  // namespace

std::shared_ptr<agent::AgentHooks> make_turn_hooks(app::App& app, const TurnSetup& setup,
                                                   const TurnDependencies& dependencies,
                                                   std::shared_ptr<const mcp_tools::ScriptToolHost> script_host,
                                                   std::shared_ptr<tools::OutsideWriteLeave> outside_writes) {
  auto hooks = std::make_shared<TurnHooks>(app, dependencies.attachment_files, setup,
                                           bot_model_accepts_images(app, setup.bot), std::move(script_host),
                                           std::move(outside_writes));
  MidTurnFacts mid_turn{setup.chat.meta.id,
                        setup.bot,
                        setup.provider,
                        compaction_settings_for_model(app, setup.context_window),
                        setup.context_window,
                        setup.cancel,
                        pending_input_step(setup, dependencies.attachment_files),
                        memory_flush_tools(dependencies.memory)};
  return std::make_shared<MidTurnCompactionHooks>(app, std::move(hooks), std::move(mid_turn));
}

}  // namespace zelto::turn
