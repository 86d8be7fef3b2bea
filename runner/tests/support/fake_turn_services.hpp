// A TurnServices fake: attachments copy to "{working folder}/{name}" unless
// their id is listed as failing, images are one text part, routine marks
// are answered from a queue, check reports and command sessions are set by
// the test, and every call is recorded.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runner/src/bots/turn/turn_services.hpp"

namespace zelto::testing {

class FakeTurnServices final : public turn::TurnServices {
 public:
  Task<Status> fetch_attachment(app::App& app, const chat::Attachment& attachment) override;
  Result<std::filesystem::path> copy_attachment_to_workspace(app::App& app, const chat::Attachment& attachment,
                                                             const std::filesystem::path& working_folder) override;
  Result<std::vector<agent::ContentPart>> keep_attachment_image(app::App& app,
                                                                const chat::Attachment& attachment) override;
  Status prepare_model_images(app::App& app, const std::vector<chat::Attachment>& attachments) override;
  bool mark_routine_started(app::App& app, std::string_view routine_id) override;
  Task<routines::CheckAnswer> run_routine_check(app::App& app, const roster::Routine& routine,
                                                CancellationToken cancel) override;
  void stamp_routine_run(app::App& app, std::string_view routine_id) override;
  bool has_command_session(app::App& app, std::string_view session_id) override;
  void cancel_permission_requests(app::App& app, std::string_view chat_id) override;

  // Ids whose fetch, copy or image fails.
  std::set<std::string> failing_fetches, failing_copies, failing_images;
  // Ids whose fetch fails that many more times as a full disk makes it.
  std::map<std::string, int> unwritable_fetches;
  std::string image_preparation_error;  // non-empty: prepare_model_images fails with it
  // Answers of mark_routine_started, in order; true once they run out.
  std::deque<bool> routine_busy_answers;
  routines::CheckAnswer check_answer;
  std::set<std::string> sessions;

  std::vector<std::string> fetched;              // attachment ids
  std::vector<std::vector<std::string>> images;  // ids per preparation job
  std::vector<std::string> marks, checks, stamps, cancelled_permissions;
};

}  // namespace zelto::testing
