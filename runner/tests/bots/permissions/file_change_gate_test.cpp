// The gate before write and edit with a fake reviewer: changes inside the
// bot's folders and the data folder pass unasked, one elsewhere is reviewed
// and then asked on a card naming the path, refused when nobody can answer,
// and an allowed one is recorded for that call and that target only.
#include "runner/src/bots/permissions/file_change_gate.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/support/command_run_fixture.hpp"
#include "runner/tests/support/gate_runs.hpp"

namespace zelto::permissions {
namespace {

namespace fs = std::filesystem;
using testing::CommandRunFixture;

// Drives check_file_change_call() for write and edit with a fake reviewer that logs into
// `reviewed` and answers with `verdict`. call() builds the check through the shared gate_call()
// helper and attaches `leave`, where the gate records which target outside the bot's folders a
// call may change. run() takes the gate to its end, answering its card if told to; the tests then
// compare the verdict, the cards in chat c1 and what `leave` allows.
struct FileChangeGateTest : ::testing::Test {
  CommandRunFixture f;
  std::vector<review::AutoReviewInput> reviewed;
  review::ReviewOutcome verdict = review::review_outcome::Ask{"It changes a program's settings.", "edit autostart entries"};
  testing::TempFolder home_folder;
  // Shared between the checks and the test, so what the gate records can be read here. It lasts
  // for the whole test, across calls.
  std::shared_ptr<tools::OutsideWriteLeave> leave = std::make_shared<tools::OutsideWriteLeave>();

  // Resolved, so that it equals the targets the gate reaches by following links even when the
  // temporary folder itself lies behind one.
  fs::path user_home() const { return fs::canonical(home_folder.path()); }

  FileChangeGateTest() {
    f.fixture.set_variable("HOME", user_home().string());
    fs::create_directories(user_home() / "proj");
    fs::create_directories(user_home() / ".config" / "autostart");
    // Gives a path that looks as if it were inside the working folder, proj/start, but leads to
    // the autostart folder outside it.
    fs::create_symlink(user_home() / ".config" / "autostart", user_home() / "proj" / "start");
    f.fixture.add_device(testing::AppFixture::sample_device(f.fixture.device_id(), "zulu"));
  }

  ToolCallCheck call(std::string tool, const std::string& path, bool unattended = false) {
    json::Object arguments{{"path", path}, {"content", "[Desktop Entry]"}};
    ToolCallCheck check = testing::gate_call(f, std::move(tool), json::Value(std::move(arguments)),
                                             user_home() / "proj", reviewed, verdict, unattended);
    check.outside_writes = leave;
    return check;
  }

  ToolCallVerdict run(const ToolCallCheck& check, std::optional<PermissionOutcome> answer = std::nullopt) {
    return testing::run_gate(f, check_file_change_call(check), answer);
  }

  std::vector<chat::PermissionBody> permission_cards() { return testing::permission_cards(f.app(), "c1"); }
};

TEST_F(FileChangeGateTest, ChangesInsideTheBotsFoldersOrTheDataFolderPassUnasked) {
  const fs::path data = f.app().home;
  // A relative path counts from the working folder, so notes.txt means ~/proj/notes.txt. The
  // others are an absolute path below that folder, a file in the bot's own workspace and a file
  // directly in the data folder.
  const std::string paths[] = {
      "notes.txt",
      (user_home() / "proj" / "src" / "a.cpp").string(),
      (data / "workspaces" / "b1" / "MEMORY.md").string(),
      (data / "mcp.json").string(),  // the tool refuses it with its own text
  };
  for (const std::string& path : paths) {
    EXPECT_TRUE(run(call("write", path)).proceeds()) << path;
    EXPECT_TRUE(run(call("edit", path)).proceeds()) << path;
  }
  // The default verdict is Ask, so one path judged to be outside would leave an entry here.
  EXPECT_TRUE(reviewed.empty());
  EXPECT_TRUE(permission_cards().empty());
  // Tool names match exactly: reading is not a change, and `Write` with a capital is not the tool
  // `write`.
  EXPECT_FALSE(is_file_change_tool("read"));
  EXPECT_FALSE(is_file_change_tool("Write"));
}

TEST_F(FileChangeGateTest, AChangeElsewhereIsReviewedThenAskedOnACardNamingThePath) {
  // The resolved target. The call below names it through the link, and the leave has to be
  // recorded for this path, not for the spelling the bot used.
  const fs::path target = user_home() / ".config" / "autostart" / "x.desktop";
  // Through a link in the working folder: the card names where it leads.
  const ToolCallVerdict allowed = run(call("write", "start/x.desktop"), PermissionOutcome::allow);
  EXPECT_TRUE(allowed.proceeds());
  ASSERT_EQ(reviewed.size(), 1u);
  EXPECT_EQ(reviewed[0].tool, "write");
  const std::vector<chat::PermissionBody> cards = permission_cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].plugin_id, chat::computer_plugin_id);
  EXPECT_EQ(cards[0].summary, "Write ~/.config/autostart/x.desktop");
  EXPECT_EQ(cards[0].reason, std::optional<std::string>("It changes a program's settings."));
  // The leave is tied to both the call id and the target: neither another call to the same file
  // nor the same call to another file is covered.
  EXPECT_TRUE(leave->allows("call-1", target));
  EXPECT_FALSE(leave->allows("call-2", target));
  EXPECT_FALSE(leave->allows("call-1", user_home() / ".bashrc"));

  // The path is given absolutely and lies outside ~/proj, so it asks as well. The id is call-1
  // again, yet the leave from the call before does not stretch to this file.
  const ToolCallVerdict denied = run(call("edit", (user_home() / ".bashrc").string()), PermissionOutcome::deny);
  EXPECT_EQ(denied.refusal,
            std::optional<std::string>("The user did not allow edit there. Do not retry it; ask what they want instead."));
  // A denial records nothing, so the tool would find no leave for this path.
  EXPECT_FALSE(leave->allows("call-1", user_home() / ".bashrc"));
}

TEST_F(FileChangeGateTest, AutoReviewsAllowAndAnUnattendedTurnsRefusal) {
  verdict = review::review_outcome::Allow{};
  EXPECT_TRUE(run(call("write", "../elsewhere.txt")).proceeds());
  // The reviewer's Allow is recorded in the same way as the user's, though no card was shown.
  EXPECT_TRUE(leave->allows("call-1", user_home() / "elsewhere.txt"));
  EXPECT_TRUE(permission_cards().empty());

  // Without a suggested rule, the advice in the refusal ends without an example. The path in it is
  // the resolved one, ~/other.txt.
  verdict = review::review_outcome::Ask{"It writes outside the project.", std::nullopt};
  const ToolCallVerdict refused = run(call("write", "../other.txt", true));
  EXPECT_EQ(refused.refusal, std::optional<std::string>(
                                 "write of ~/other.txt needs the user's permission (It writes outside the project.), "
                                 "and nobody is here to give it. Report what you would change; the user can add an "
                                 "Auto-review rule allowing it."));
  // With nobody there to answer, the gate refuses at once and posts no card.
  EXPECT_TRUE(permission_cards().empty());
}

}  // namespace
}  // namespace zelto::permissions
