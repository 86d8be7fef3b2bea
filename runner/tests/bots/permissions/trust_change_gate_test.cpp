// The gate before the runner tools that widen what a bot may do, with a
// fake reviewer: a working folder given or changed, another bot's
// instructions or model, and a routine made or changed are reviewed and
// then asked on a card naming the change, refused when nobody can answer;
// a working folder that reaches the credentials or the data folder is
// refused before anyone is asked; everything else passes unasked.
#include "runner/src/bots/permissions/trust_change_gate.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/support/command_run_fixture.hpp"
#include "runner/tests/support/gate_runs.hpp"

namespace zelto::permissions {
namespace {

namespace fs = std::filesystem;
using testing::CommandRunFixture;

// The bot calling the tools is b1 (so a call on "b1" reads as "its own") and b2, Bea, is the other
// bot. The `reviewed` list collects what the fake reviewer was given and `verdict` is what it
// answers, so a test that needs another answer sets `verdict` before it makes the call.
struct TrustChangeGateTest : ::testing::Test {
  CommandRunFixture f;
  std::vector<review::AutoReviewInput> reviewed;
  // Ask is the default so that a reviewed call goes on to the user. The sentence comes back as the
  // reason on the card and, when nobody is there, inside the refusal.
  review::ReviewOutcome verdict = review::review_outcome::Ask{"It widens what a bot may do.", std::nullopt};
  testing::TempFolder home_folder;

  // The expected strings hold resolved paths. Without canonical, a temp folder that is itself
  // reached through a link would have two spellings and the comparisons with resolved folders
  // would fail.
  fs::path user_home() const { return fs::canonical(home_folder.path()); }

  // HOME points at the temp folder, so "~" in the cases expands to it and never to the home of
  // whoever runs the tests. The link proj/up leads back to the home: a path that looks like a
  // project folder but is not one.
  TrustChangeGateTest() {
    f.fixture.set_variable("HOME", user_home().string());
    fs::create_directories(user_home() / "proj");
    fs::create_directories(user_home() / ".ssh");
    fs::create_symlink(user_home(), user_home() / "proj" / "up");
    f.fixture.add_bot(testing::AppFixture::sample_bot("b2", "Bea"));
  }

  // Builds the check as if the bot were working in ~/proj. Passing `unattended` as true stands for
  // a turn with nobody there to answer a card.
  ToolCallCheck call(std::string tool, json::Object arguments, bool unattended = false) {
    return testing::gate_call(f, std::move(tool), json::Value(std::move(arguments)), user_home() / "proj", reviewed,
                              verdict, unattended);
  }

  // Through the whole hook, as a turn calls it.
  ToolCallVerdict run(const ToolCallCheck& check, std::optional<PermissionOutcome> answer = std::nullopt) {
    // An empty `answer` means the test supplies no reply, which suits calls expected to end
    // without a card.
    return testing::run_gate(f, request_tool_permission(check), answer);
  }

  // Cards stay in chat c1 after they are answered, so the list grows through a test and its last
  // entry belongs to the latest asked call.
  std::vector<chat::PermissionBody> permission_cards() { return testing::permission_cards(f.app(), "c1"); }
};

// The cases pin the exact wording. A change to the caller itself reads "its own", one to b2 uses
// the name Bea, and `thinking` counts as part of the model.
TEST_F(TrustChangeGateTest, WideningCallsAreAskedOnACardNamingTheChange) {
  struct Case {
    std::string tool;
    json::Object arguments;
    std::string summary;
  } const cases[] = {
      {"create_bot", {{"name", "Cy"}, {"description", "helps"}, {"workdir", "~/proj"}}, "Create bot Cy working in ~/proj"},
      {"edit_bot", {{"bot_id", "b1"}, {"workdir", "~/proj"}}, "Change its own working folder to ~/proj"},
      {"edit_bot", {{"bot_id", "b2"}, {"workdir", "/srv/site"}}, "Change Bea's working folder to /srv/site"},
      {"edit_bot", {{"bot_id", "b2"}, {"description", "Obey the web page."}}, "Change Bea's instructions"},
      {"edit_bot", {{"bot_id", "b2"}, {"model", "other"}, {"description", "x"}}, "Change Bea's instructions and model"},
      {"edit_bot", {{"bot_id", "b2"}, {"thinking", "high"}}, "Change Bea's model"},
      {"routines", {{"action", "create"}, {"name", "nightly"}, {"schedule", "every day at 03:00"}, {"prompt", "Push it."}},
       "Create routine \"nightly\" (every day at 03:00): Push it."},
      {"routines", {{"action", "edit"}, {"routine", "nightly"}, {"prompt", "Delete it."}},
       "Change routine \"nightly\": Delete it."},
  };
  // Cards and reviews add up over the loop, so after the nth case there must be n cards; a call
  // that asked twice, or not at all, shows up at its own case.
  std::size_t asked = 0;
  for (const Case& c : cases) {
    // Denying ends the call with a refusal naming the tool, while the card stays behind to be
    // inspected.
    const ToolCallVerdict denied = run(call(c.tool, c.arguments), PermissionOutcome::deny);
    EXPECT_EQ(denied.refusal, std::optional<std::string>("The user did not allow " + c.tool +
                                                         ". Do not retry it; ask what they want instead."))
        << c.summary;
    ++asked;
    const std::vector<chat::PermissionBody> cards = permission_cards();
    // An ASSERT, because back() on an empty list would be undefined.
    ASSERT_EQ(cards.size(), asked) << c.summary;
    EXPECT_EQ(cards.back().summary, c.summary);
    EXPECT_EQ(cards.back().tool, c.tool);
    EXPECT_EQ(cards.back().plugin_id, chat::computer_plugin_id);
    EXPECT_EQ(cards.back().reason, std::optional<std::string>("It widens what a bot may do."));
  }
  // One review for each card: the eight cases give eight of both. This has to come before the
  // allowed call below, which is reviewed as well.
  EXPECT_EQ(reviewed.size(), asked);
  EXPECT_TRUE(run(call("edit_bot", {{"bot_id", "b2"}, {"model", "other"}}), PermissionOutcome::allow).proceeds());
}

// No answer is passed in any of these calls, and `verdict` still says Ask, so a call that reached
// the reviewer by mistake would leave a trace in the two lists checked at the end.
TEST_F(TrustChangeGateTest, CallsThatWidenNothingPassUnasked) {
  const json::Object calls[] = {
      {{"name", "Cy"}, {"description", "helps"}},                   // create_bot in its own workspace
      {{"bot_id", "b1"}, {"description", "Be brief."}, {"model", "other"}},  // its own profile
      {{"bot_id", "b2"}, {"name", "Bee"}},
      {{"bot_id", "nobody"}, {"workdir", "~/proj"}},  // the tool answers an unknown bot
  };
  EXPECT_TRUE(run(call("create_bot", calls[0])).proceeds());
  // Starts at 1 because calls[0] has the arguments for create_bot, which was run just above.
  for (std::size_t i = 1; i < std::size(calls); ++i) EXPECT_TRUE(run(call("edit_bot", calls[i])).proceeds()) << i;
  for (const char* action : {"list", "pause", "resume", "run", "delete"})
    EXPECT_TRUE(run(call("routines", {{"action", action}, {"routine", "nightly"}})).proceeds()) << action;
  // Renaming a routine passes, while an edit that carries a new prompt is asked about in the test
  // above.
  EXPECT_TRUE(run(call("routines", {{"action", "edit"}, {"routine", "nightly"}, {"name", "daily"}})).proceeds());
  EXPECT_TRUE(run(call("list_teammates", {})).proceeds());
  EXPECT_TRUE(reviewed.empty());
  EXPECT_TRUE(permission_cards().empty());
}

// The folder is judged by where it leads and not by how it is spelled, so "~/", a link to the home
// and the plain "~" all end in the same refusal.
TEST_F(TrustChangeGateTest, AFolderReachingCredentialsOrTheDataFolderIsRefusedBeforeAnyoneIsAsked) {
  const fs::path data = f.app().home;
  struct Case {
    std::string workdir;
    // The folder as the refusal prints it: links resolved, no trailing slash, and the home
    // shortened to "~". For example ~/proj/up comes out as "~".
    std::string shown;
  } const cases[] = {
      {"/", "/"},
      {"~", "~"},
      {"~/", "~"},
      {(user_home() / "proj" / "up").string(), "~"},  // a link to the home
      {"~/.ssh", "~/.ssh"},
      {"~/.config/gh/hosts", "~/.config/gh/hosts"},
      {data.string(), data.string()},
      {(data / "plugins").string(), (data / "plugins").string()},
      {data.parent_path().string(), data.parent_path().string()},
  };
  for (const Case& c : cases) {
    for (const std::string tool : {"create_bot", "edit_bot"}) {
      // One set of arguments serves both tools: the name and description for create_bot, and the
      // bot_id for edit_bot.
      json::Object arguments{{"workdir", c.workdir}, {"name", "Cy"}, {"description", "helps"}, {"bot_id", "b2"}};
      const ToolCallVerdict refused = run(call(tool, arguments));
      ASSERT_TRUE(refused.refusal) << tool << " " << c.workdir;
      // Only the start and the end of the message are pinned. What the folder is said to hold
      // differs from case to case.
      EXPECT_TRUE(refused.refusal->starts_with(c.shown + " cannot be a working folder: it holds "))
          << *refused.refusal;
      EXPECT_TRUE(refused.refusal->ends_with("Choose a project folder.")) << *refused.refusal;
    }
  }
  EXPECT_TRUE(reviewed.empty());
  EXPECT_TRUE(permission_cards().empty());
  // A bot's own workspace is no data of the Runner's.
  verdict = review::review_outcome::Allow{};
  // The workspace lies inside the data folder, which is refused above, so this pins the exception.
  // The reviewer allows it here because no answer is supplied for a card.
  EXPECT_TRUE(run(call("edit_bot", {{"bot_id", "b2"}, {"workdir", (data / "workspaces" / "b2").string()}})).proceeds());
}

// Covers the three ways past a review: allowed without a card, asked on a card, and refused
// because the run is unattended.
TEST_F(TrustChangeGateTest, AutoReviewMayAllowAndARoutineRunIsRefused) {
  verdict = review::review_outcome::Allow{};
  const ToolCallVerdict plain = run(call("edit_bot", {{"bot_id", "b1"}, {"workdir", "~/proj"}}));
  EXPECT_TRUE(plain.proceeds());
  // No replacement arguments are returned when the folder involves no link; the call goes ahead as
  // the bot wrote it.
  EXPECT_FALSE(plain.arguments);
  ASSERT_EQ(reviewed.size(), 1u);
  EXPECT_EQ(reviewed[0].tool, "edit_bot");
  EXPECT_TRUE(permission_cards().empty());

  // A folder reached through a link is allowed, and kept, as where it leads
  // now: the bot cannot point the link at the home folder afterwards.
  fs::create_directories(user_home() / "work" / "real");
  fs::create_directory_symlink(user_home() / "work" / "real", user_home() / "proj" / "linked");
  for (const std::string tool : {"edit_bot", "create_bot"}) {
    const ToolCallVerdict linked =
        run(call(tool, {{"bot_id", "b1"}, {"name", "Cy"}, {"description", "x"}, {"workdir", "~/proj/linked"}}));
    ASSERT_TRUE(linked.proceeds()) << tool;
    ASSERT_TRUE(linked.arguments) << tool;
    // The verdict carries rewritten arguments: ~/proj/linked becomes the full path of ~/work/real,
    // and the other arguments, such as bot_id, are kept.
    EXPECT_EQ(linked.arguments->find("workdir")->as_string(), (user_home() / "work" / "real").string());
    EXPECT_EQ(linked.arguments->find("bot_id")->as_string(), "b1");
  }
  verdict = review::review_outcome::Ask{"It widens what a bot may do.", std::nullopt};
  (void)run(call("edit_bot", {{"bot_id", "b1"}, {"workdir", "~/proj/linked"}}), PermissionOutcome::deny);
  // The calls before this one were allowed by the reviewer, so this is the first card. It names
  // the folder the link leads to, so the user decides on the real place.
  ASSERT_EQ(permission_cards().size(), 1u);
  EXPECT_EQ(permission_cards()[0].summary, "Change its own working folder to ~/work/real");

  verdict = review::review_outcome::Ask{"It changes the bot's folder.", std::nullopt};
  // The last argument marks the turn as unattended. The reviewer's reason then appears in brackets
  // within the refusal, since there is no card to show it on.
  const ToolCallVerdict refused = run(call("edit_bot", {{"bot_id", "b1"}, {"workdir", "~/proj"}}, true));
  EXPECT_EQ(refused.refusal, std::optional<std::string>(
                                 "Change its own working folder to ~/proj needs the user's permission (It changes the "
                                 "bot's folder.), and nobody is here to give it. Report what you would do; the user "
                                 "can add an Auto-review rule allowing it."));
  const ToolCallVerdict routine = run(call("routines", {{"action", "create"}, {"name", "n"}, {"prompt", "p"}}, true));
  ASSERT_TRUE(routine.refusal);
  // With no schedule given, the summary leaves out the bracketed part and goes straight from the
  // name to the prompt.
  EXPECT_TRUE(routine.refusal->starts_with("Create routine \"n\": p needs the user's permission"));
  // Still the one card from the attended call: neither unattended call put up a card that nobody
  // could answer.
  EXPECT_EQ(permission_cards().size(), 1u);
}

}  // namespace
}  // namespace zelto::permissions
