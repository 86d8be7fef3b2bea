/*
 * Serves a turn's needs around its inputs by passing each request to the subsystem that does the
 * work: attachments, model images, routine runs, command sessions and permission requests. Most
 * methods only forward; the attachment ones also turn the subsystem's answer into the Status or
 * Result the turn expects. File work is done under the App's `home`, while relay fetches share one
 * access object, the only state kept between calls.
 */
#include "runner/src/bots/turn/turn_services.hpp"

#include "agent/src/codemode/script_images.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/bots/routines/routine_check_run.hpp"
#include "runner/src/devices/relay/relay_attachment.hpp"
#include "runner/src/devices/relay/relay_http_client.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/files/attachment_images.hpp"
#include "runner/src/state/files/workspace_copy.hpp"

namespace zelto::turn {
namespace {

class BuiltInTurnServices final : public TurnServices {
 public:
  Task<Status> fetch_attachment(app::App& app, const chat::Attachment& attachment) override {
    // Only success or the error goes back; the fetched value itself is dropped. `app` and
    // `attachment` are references used across this wait, so the caller keeps both alive until the
    // task ends.
    auto fetched = co_await relay::fetch_relay_attachment(app, *relay_access_, attachment);
    if (!fetched.ok()) co_return fail(std::move(fetched).error());
    co_return ok_status();
  }
  Result<std::filesystem::path> copy_attachment_to_workspace(app::App& app, const chat::Attachment& attachment,
                                                             const std::filesystem::path& working_folder) override {
    auto copy = files::copy_attachment_to_workspace(app.home, attachment, working_folder);
    // The turn gets this one fixed text whatever stopped the copy, unlike keep_attachment_image,
    // which passes the subsystem's error on.
    if (!copy) return fail("the attachment could not be copied");
    return std::move(*copy);
  }
  Result<std::vector<agent::ContentPart>> keep_attachment_image(app::App& app,
                                                                const chat::Attachment& attachment) override {
    auto image = files::keep_attachment_image(app.home, attachment);
    if (!image) return std::move(image).error();
    return codemode::image_content_parts({std::move(image->data), std::move(image->mime_type), std::move(image->note)});
  }
  Status prepare_model_images(app::App& app, const std::vector<chat::Attachment>& attachments) override {
    files::prepare_model_images(app.home, attachments);
    // Ok whenever the preparation returns, so a caller cannot tell from it whether each image was
    // prepared.
    return {};
  }

  bool mark_routine_started(app::App& app, std::string_view routine_id) override {
    return roster::mark_routine_started(app, routine_id);
  }
  Task<routines::CheckAnswer> run_routine_check(app::App& app, const roster::Routine& routine,
                                                CancellationToken cancel) override {
    return routines::run_routine_check(app, routine, std::move(cancel));
  }
  void stamp_routine_run(app::App& app, std::string_view routine_id) override {
    roster::stamp_routine_run(app, routine_id);
  }

  bool has_command_session(app::App& app, std::string_view session_id) override {
    return command_runs::is_session_registered(app, session_id);
  }
  void cancel_permission_requests(app::App& app, std::string_view chat_id) override {
    permissions::cancel_permission_requests(app, chat_id);
  }

 private:
  // Made along with the service object, before any fetch, and reused by each fetch_attachment
  // call.
  std::shared_ptr<relay::RelayMachineAccess> relay_access_ =
      relay::sign_in_relay_machine_access();
};

}  // namespace

std::shared_ptr<TurnServices> default_turn_services() { return std::make_shared<BuiltInTurnServices>(); }

}  // namespace zelto::turn
