// Running a permission gate to its verdict on a command-run fixture's loop,
// answering the one card it asks on, and reading the cards it left in a
// chat.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/bots/permissions/tool_call_check.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/support/command_run_fixture.hpp"
#include "runner/tests/support/pending_permission_ids.hpp"

namespace zelto::testing {

// A call of bot b1 in chat c1 (call id "call-1") whose Auto-review records
// each input in `reviewed` and answers `verdict` as it is then.
permissions::ToolCallCheck gate_call(CommandRunFixture& f, std::string tool, json::Value arguments,
                                     std::filesystem::path working_folder,
                                     std::vector<review::AutoReviewInput>& reviewed,
                                     const review::ReviewOutcome& verdict, bool unattended = false);

// With `answer`, the gate must be waiting on exactly one request, which
// gets that answer.
inline permissions::ToolCallVerdict run_gate(CommandRunFixture& f, Task<permissions::ToolCallVerdict> gate,
                                             std::optional<permissions::PermissionOutcome> answer = std::nullopt) {
  auto handle = f.loop.start(std::move(gate));
  f.run();
  if (answer) {
    const std::vector<std::string> waiting = pending_permission_ids(f.app());
    EXPECT_EQ(waiting.size(), 1u);
    if (!waiting.empty()) {
      EXPECT_TRUE(permissions::answer_permission_request(f.app(), waiting[0], *answer));
    }
    f.run();
  }
  return f.loop.run(handle.join());
}

// The permission cards of the chat, oldest first.
std::vector<chat::PermissionBody> permission_cards(app::App& app, std::string_view chat_id);

}  // namespace zelto::testing
