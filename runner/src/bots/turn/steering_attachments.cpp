/*
 * Walks a turn's context once and rewrites its steering messages as user messages, moving the
 * other entries across unchanged. Each steering message is parsed, its attachments are awaited,
 * and only then is its input built, so the build can use the fetched files. Messages are handled
 * one after another, which keeps their order.
 */
#include "runner/src/bots/turn/steering_attachments.hpp"

#include <optional>
#include <variant>

#include "agent/src/messages/custom_kinds.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_preparation.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::turn {
namespace {

// Returns a pointer into `message`, or null for any other kind, so the result must not outlive the
// entry.
const agent::CustomMessage* as_steering(const agent::AgentMessage& message) {
  const auto* custom = std::get_if<agent::CustomMessage>(&message);
  if (custom == nullptr || custom->kind.view() != agent::steering_kind) return nullptr;
  return custom;
}

}  // namespace

Task<std::vector<agent::AgentMessage>> fetch_message_attachments(std::vector<agent::AgentMessage> context,
                                                                 app::App& app, AttachmentFiles& attachment_files,
                                                                 roster::Bot bot, std::filesystem::path working_folder,
                                                                 CancellationToken cancel) {
  // Asked once, so fetching and building agree on images for every message of this pass.
  const bool accepts_images = bot_model_accepts_images(app, bot);
  std::vector<agent::AgentMessage> output;
  output.reserve(context.size());
  for (agent::AgentMessage& entry : context) {
    const agent::CustomMessage* steering = as_steering(entry);
    if (steering == nullptr) {
      output.push_back(std::move(entry));
      continue;
    }
    Result<chat::Message> message = chat::read_message_value(steering->data.get());
    // Data that cannot be read as a message drops the entry, so the output may be shorter than the
    // context.
    if (!message.ok()) continue;
    if (const auto* text = std::get_if<chat::TextBody>(&message->body)) {
      co_await make_attachments_available(app, attachment_files, text->attachments, accepts_images, cancel);
    }
    std::optional<agent::AgentMessage> input =
        build_synced_turn_input(app, attachment_files, *message, working_folder, accepts_images);
    // An empty result means that the message yields no model input, and it is skipped.
    if (input) output.push_back(std::move(*input));
  }
  co_return output;
}

}  // namespace zelto::turn
