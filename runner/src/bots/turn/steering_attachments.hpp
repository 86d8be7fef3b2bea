// Steering messages written on another Device reach a running turn before
// their attachments exist here: this pass fetches them from the relay,
// prepares their images, and turns each steering message into the user
// message the model reads.
#pragma once

#include <filesystem>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class AttachmentFiles;

// The context in the same order, each "zelto_steering" message replaced by
// its user message: its attachments fetched and, for a model that takes
// images, prepared first. A steering message whose data is no message, or
// that makes no user message (a bot's or the system's, a body other than
// text), is left out; its attachments are fetched all the same. Every other
// message passes through untouched. Never fails: each failure is logged.
// A file that could not be written here is fetched again until `cancel`
// (make_attachments_available).
Task<std::vector<agent::AgentMessage>> fetch_message_attachments(std::vector<agent::AgentMessage> context,
                                                                 app::App& app, AttachmentFiles& attachment_files,
                                                                 roster::Bot bot, std::filesystem::path working_folder,
                                                                 CancellationToken cancel);

}  // namespace zelto::turn
