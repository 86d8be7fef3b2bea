/*
 * Prepares a tool call check against the fixture's app and reads back the permission cards that a
 * chat has stored. The check carries a scripted reviewer, which notes each input it gets and
 * returns the verdict the test chose.
 */
#include "runner/tests/support/gate_runs.hpp"

#include <variant>

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/store/message_reads.hpp"

namespace zelto::testing {

permissions::ToolCallCheck gate_call(CommandRunFixture& f, std::string tool, json::Value arguments,
                                     std::filesystem::path working_folder,
                                     std::vector<review::AutoReviewInput>& reviewed,
                                     const review::ReviewOutcome& verdict, bool unattended) {
  permissions::ToolCallCheck check;
  check.app = f.fixture.shared_app();
  check.call_id = "call-1";
  check.tool_name = std::move(tool);
  check.arguments = std::move(arguments);
  check.chat_id = "c1";
  // Dereferenced unchecked, so the fixture must already hold bot b1.
  check.bot = *roster::find_bot(f.app(), "b1");
  check.working_folder = std::move(working_folder);
  check.unattended = unattended;
  // Both are held by reference, so the caller's list and verdict must outlive the check; a
  // temporary verdict would dangle.
  check.reviewer = [&reviewed, &verdict](review::AutoReviewInput input) -> Task<review::ReviewOutcome> {
    reviewed.push_back(std::move(input));
    co_return verdict;
  };
  check.steering_waiting = [] { return false; };
  return check;
}

std::vector<chat::PermissionBody> permission_cards(app::App& app, std::string_view chat_id) {
  std::vector<chat::PermissionBody> cards;
  auto messages = store::read_chat_messages(app.store, std::string(chat_id));
  // A failed read looks the same as a chat without cards.
  if (!messages.ok()) return cards;
  for (const chat::Message& message : *messages) {
    if (const auto* card = std::get_if<chat::PermissionBody>(&message.body)) cards.push_back(*card);
  }
  return cards;
}

}  // namespace zelto::testing
