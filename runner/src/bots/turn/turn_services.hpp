// What a turn's inputs need from subsystems that plug in later: fetching
// and copying attachments, preparing images, routine checks and their
// marks, command sessions and permission requests. The Runner binds one
// `TurnServices`; tests use fakes.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "runner/src/bots/routines/check_answer.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class TurnServices {
 public:
  virtual ~TurnServices() = default;

  // Fetches an attachment this Runner lacks from the relay into the files
  // folder.
  virtual Task<Status> fetch_attachment(app::App& app, const chat::Attachment& attachment) = 0;
  // Copies the attachment into the working folder; the copy's path.
  virtual Result<std::filesystem::path> copy_attachment_to_workspace(app::App& app,
                                                                     const chat::Attachment& attachment,
                                                                     const std::filesystem::path& working_folder) = 0;
  // The attachment's image as the model receives it.
  virtual Result<std::vector<agent::ContentPart>> keep_attachment_image(app::App& app,
                                                                        const chat::Attachment& attachment) = 0;
  // Prepares the images of the attachments (blocking work).
  virtual Status prepare_model_images(app::App& app, const std::vector<chat::Attachment>& attachments) = 0;

  // Marks a run of the routine as under way; false when one already is.
  virtual bool mark_routine_started(app::App& app, std::string_view routine_id) = 0;
  // Runs the routine's check script and gives its text and report.
  virtual Task<routines::CheckAnswer> run_routine_check(app::App& app, const roster::Routine& routine,
                                                        CancellationToken cancel) = 0;
  // Records the run of the routine.
  virtual void stamp_routine_run(app::App& app, std::string_view routine_id) = 0;

  // Whether the Runner still holds the command session.
  virtual bool has_command_session(app::App& app, std::string_view session_id) = 0;
  // Cancels the chat's pending permission requests.
  virtual void cancel_permission_requests(app::App& app, std::string_view chat_id) = 0;
};

// What this build can do: attachments fetched from the relay, copies into the
// working folder and images from the files folder, the App's routine run
// marks, checks run with only the looking file tools, no command sessions
// and no permission requests.
std::shared_ptr<TurnServices> default_turn_services();

}  // namespace zelto::turn
