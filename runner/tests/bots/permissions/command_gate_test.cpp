// The command gate with a fake reviewer: which calls it leaves alone, the
// local screen, asking on a run card or a permission card, the texts of an
// unattended turn, and typed input.
#include "runner/src/bots/permissions/command_gate.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/command_runs/command_session_host.hpp"
#include "agent/src/tools/bash_session_tools.hpp"
#include "agent/src/tools/bash_tool.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/support/command_run_fixture.hpp"
#include "runner/tests/support/uuid_check.hpp"
#include "runner/tests/support/pending_permission_ids.hpp"
#include "runner/src/state/store/message_reads.hpp"

namespace zelto::permissions {
namespace {

using testing::CommandRunFixture;

// Drives check_command_call() for bash and bash_input against an app fixture, with a coroutine in
// place of the reviewer. A test builds a ToolCallCheck with call(), adjusts it, and hands it to
// run(), which starts the gate on the test loop, answers the one waiting request if told to, and
// returns the verdict. The reviewer logs its input in `reviewed` and returns the current
// `verdict`, so the size of that list tells a reviewed call from one settled without review.
// Questions land on the run card registered by open_run_card(), or on a permission card read back
// from the stored chat when no run card belongs to the call.
struct CommandGateTest : ::testing::Test {
  CommandRunFixture f;
  // Filled by the reviewer lambda in call(), in call order. No test in this fixture clears it, so
  // a size asserted late in a test counts from that test's start.
  std::vector<review::AutoReviewInput> reviewed;
  // Read when the reviewer runs, not when call() builds the check, so a test can change it between
  // calls. The first text becomes the card's reason, the second the rule the card offers.
  review::ReviewOutcome verdict = review::review_outcome::Ask{"It deletes files.", "delete build output"};
  // Read through steering_waiting; true plays a new user message that is waiting while the gate
  // asks.
  bool steering = false;

  // The user's home, apart from the data folder, holds the project the bot
  // works in, outside every workspaces/ folder: only commands that merely
  // read pass unasked.
  testing::TempFolder home_folder;
  std::filesystem::path user_home() const { return home_folder.path(); }

  // HOME has to point at the temporary folder before a gate call, because texts shorten paths
  // against it: the working folder shows as ~/proj. The device name zulu is what cards and review
  // inputs show as the place the command runs.
  CommandGateTest() {
    f.fixture.set_variable("HOME", user_home().string());
    std::filesystem::create_directories(user_home() / "proj");
    f.fixture.add_device(testing::AppFixture::sample_device(f.fixture.device_id(), "zulu"));
  }

  // Changes just the switch, under the roster lock, so rules saved earlier in the test stay.
  void set_auto_review(bool on) {
    f.app().roster.state.with_lock([&](roster::RosterState& state) { state.auto_review.is_enabled = on; });
  }

  // Builds a check for chat c1, bot b1 and the fixed id call-1, the same ids open_run_card()
  // registers, which is how the gate finds that card. `arguments` must be valid JSON. The lambdas
  // capture `this`, so a check must not outlive the fixture.
  ToolCallCheck call(std::string tool, std::string_view arguments) {
    ToolCallCheck check;
    check.app = f.fixture.shared_app();
    check.call_id = "call-1";
    check.tool_name = std::move(tool);
    check.arguments = *json::parse(arguments);
    check.chat_id = "c1";
    check.bot = *roster::find_bot(f.app(), "b1");
    check.working_folder = user_home() / "proj";
    // Finishes without suspending, so a review adds no wait of its own. The input is stored before
    // the verdict is given, so it is on record even when the gate goes on to ask.
    check.reviewer = [this](review::AutoReviewInput input) -> Task<review::ReviewOutcome> {
      reviewed.push_back(std::move(input));
      co_return verdict;
    };
    check.steering_waiting = [this] { return steering; };
    return check;
  }

  // Runs the gate until it waits or ends; answers with `answer` when it
  // waits on a card.
  ToolCallVerdict run(const ToolCallCheck& check, std::optional<PermissionOutcome> answer = std::nullopt) {
    // The gate is a coroutine on the test loop: nothing is pending until the loop has run, so the
    // request is looked up only after f.run().
    auto handle = f.loop.start(check_command_call(check));
    f.run();
    if (answer) {
      const std::vector<std::string> waiting = pending_ids();
      EXPECT_EQ(waiting.size(), 1u);
      // EXPECT_EQ does not end the function, so this guard keeps a failed size check from reading
      // the first element of an empty list.
      if (!waiting.empty()) {
        EXPECT_TRUE(answer_permission_request(f.app(), waiting[0], *answer));
      }
      f.run();
    }
    // Joining ends only when the gate does. A call expected to ask needs an `answer`, or another
    // way out such as `steering`.
    return f.loop.run(handle.join());
  }

  std::vector<std::string> pending_ids() { return testing::pending_permission_ids(f.app()); }

  // Reads from the store rather than the pending requests, so settled cards are included with
  // their final decision. Messages with another body are skipped, among them the run cards, which
  // is why tests can expect this list to be empty after asking on a run card.
  std::vector<chat::PermissionBody> permission_cards() {
    std::vector<chat::PermissionBody> cards;
    auto messages = store::read_chat_messages(f.app().store, "c1");
    EXPECT_TRUE(messages.ok());
    if (!messages.ok()) return cards;
    for (const chat::Message& message : *messages) {
      if (const auto* card = std::get_if<chat::PermissionBody>(&message.body)) cards.push_back(*card);
    }
    return cards;
  }

  // Puts card-1 in the chat and ties it to call-1. While that entry exists, a call with this id
  // asks on card-1; without it the gate posts a separate permission card.
  void open_run_card() {
    f.put_card("card-1");
    command_runs::register_command_card(f.app(), "c1", "b1", "call-1", "card-1");
  }
};

// Names are matched whole and by case: `Bash` differs from a gated name only in case, `bash2` only
// by its suffix. The default verdict is Ask and run() gets no answer, so a name matched by mistake
// would show up in `reviewed`.
TEST_F(CommandGateTest, OnlyTheExactNamesAreGated) {
  for (const char* tool : {"Bash", "bash2", "BASH_INPUT", "read", "codemode"}) {
    EXPECT_TRUE(run(call(tool, R"({"command":"rm -rf /"})")).proceeds()) << tool;
  }
  EXPECT_TRUE(reviewed.empty());
}

// Tabs, newlines and repeated spaces collapse to one space and the ends are trimmed, so a command
// of several lines gives a summary of one line.
TEST_F(CommandGateTest, TextHelpers) {
  EXPECT_EQ(command_summary("  ls \t -la\n  x  "), "$ ls -la x");
  // The limit is 180 characters of command, not counting the leading `$ `: 180 letters stay whole,
  // while 181 lose the last one and gain an ellipsis.
  const std::string exact(180, 'a');
  EXPECT_EQ(command_summary(exact), "$ " + exact);
  EXPECT_EQ(command_summary(exact + "b"), "$ " + exact + "\u2026");
  const std::filesystem::path home = "/home/ada";
  EXPECT_EQ(shorten_home_path("/home/ada", home), "~");
  EXPECT_EQ(shorten_home_path("/home/ada/", home), "~");
  EXPECT_EQ(shorten_home_path("/home/ada/proj/x", home), "~/proj/x");
  // /home/adam begins with the text /home/ada but is a different folder, so the match has to end
  // at a path separator.
  EXPECT_EQ(shorten_home_path("/home/adam/proj", home), "/home/adam/proj");
  EXPECT_EQ(shorten_home_path("/srv/proj", home), "/srv/proj");
  EXPECT_EQ(shorten_home_path("/srv/proj", std::nullopt), "/srv/proj");
  // The data folder given here is itself the .zelto folder under home, and it is listed once,
  // followed by .zelto-dev. With no home known, as in the next check, just the data folder
  // remains.
  EXPECT_EQ(protected_folders("/nowhere/home/.zelto", std::filesystem::path("/nowhere/home")),
            (std::vector<std::filesystem::path>{"/nowhere/home/.zelto", "/nowhere/home/.zelto-dev"}));
  EXPECT_EQ(protected_folders("/nowhere/data", std::nullopt), (std::vector<std::filesystem::path>{"/nowhere/data"}));
}

TEST_F(CommandGateTest, AReadOnlyCommandRunsUnreviewedOnlyWithAutoReviewOn) {
  // With 1 stored here, `pwd` passes without review; with 2 stored,
  // WithoutConfinementLocalReviewPassesNothing sees the same command reach the reviewer.
  f.app().command_runs.confinement.store(1);
  EXPECT_TRUE(run(call("bash", R"({"command":"pwd"})")).proceeds());
  EXPECT_TRUE(reviewed.empty());
  EXPECT_TRUE(permission_cards().empty());

  // Switching Auto-review off also switches off the local screen: the same `pwd` now asks the
  // user, and the reviewer is still not called.
  set_auto_review(false);
  const ToolCallVerdict asked = run(call("bash", R"({"command":"pwd"})"), PermissionOutcome::allow);
  EXPECT_TRUE(asked.proceeds());
  EXPECT_TRUE(reviewed.empty());
  const std::vector<chat::PermissionBody> cards = permission_cards();
  ASSERT_EQ(cards.size(), 1u);
  // A command has no plugin behind it, so the card carries the fixed id `computer` and the
  // device's name where a plugin's name would stand.
  EXPECT_EQ(cards[0].plugin_id, "computer");
  EXPECT_EQ(cards[0].plugin_name, "zulu");
  EXPECT_EQ(cards[0].tool, "bash");
  EXPECT_EQ(cards[0].summary, "$ pwd");
  // Since no review ran, there is no reason to show, and the offered rule is built from the
  // command's own text.
  EXPECT_EQ(cards[0].reason, std::nullopt);
  EXPECT_EQ(cards[0].rule, "run the command \u201cpwd\u201d");
  EXPECT_EQ(cards[0].decision, "allowed");
}

// What local review passes carries the confinement its verdict promised;
// a command someone allowed runs without one, whatever the model sent.
TEST_F(CommandGateTest, WhatLocalReviewPassesRunsConfined) {
  f.app().command_runs.confinement.store(1);
  const ToolCallVerdict passed = run(call("bash", R"({"command":"pwd"})"));
  ASSERT_TRUE(passed.proceeds());
  // The verdict can carry arguments of its own, which differ from those in the check: here the
  // gate has added the confinement and kept the command unchanged.
  ASSERT_TRUE(passed.arguments.has_value());
  const json::Value* confinement = passed.arguments->find("confinement");
  ASSERT_NE(confinement, nullptr);
  // The confinement is present but names no writable folder, since `pwd` was passed as a command
  // that only reads.
  EXPECT_EQ(confinement->find("writable_folder"), nullptr);
  EXPECT_EQ(passed.arguments->find("command")->as_string(), "pwd");

  // This takes the other path, through the reviewer's Allow. The arguments arrive with a
  // confinement that makes /tmp writable, and the gate removes it, so a confinement in the
  // verdict's arguments comes from the gate and not from the model.
  verdict = review::review_outcome::Allow{};
  const ToolCallVerdict allowed =
      run(call("bash", R"({"command":"make clean","confinement":{"writable_folder":"/tmp"}})"));
  ASSERT_TRUE(allowed.proceeds());
  ASSERT_TRUE(allowed.arguments.has_value());
  EXPECT_EQ(allowed.arguments->find("confinement"), nullptr);
}

TEST_F(CommandGateTest, WithoutConfinementLocalReviewPassesNothing) {
  f.app().command_runs.confinement.store(2);
  // Allow lets the call end without a card. Both routes would proceed, so the proof is the count
  // below: one review of a command that passes unreviewed when 1 is stored.
  verdict = review::review_outcome::Allow{};
  EXPECT_TRUE(run(call("bash", R"({"command":"pwd"})")).proceeds());
  ASSERT_EQ(reviewed.size(), 1u);
}

TEST_F(CommandGateTest, TheReviewSeesTheCommandAsTheUserWould) {
  ToolCallCheck check = call("bash", R"({"command":"make clean","description":"clean up"})");
  // A command issued from a script carries the script's source, and the reviewer gets it unchanged
  // beside the command.
  check.script_code = "await tools.bash({command: 'make clean'})";
  verdict = review::review_outcome::Allow{};
  open_run_card();
  EXPECT_TRUE(run(check).proceeds());
  ASSERT_EQ(reviewed.size(), 1u);
  EXPECT_EQ(reviewed[0].tool, "bash");
  EXPECT_EQ(reviewed[0].service, "zulu");
  // The working folder lies under HOME and is shown shortened, as ~/proj.
  EXPECT_EQ(reviewed[0].description,
            "Run this shell command as the user on zulu, with full filesystem, process, credential, and network "
            "access. Working directory: ~/proj.");
  // The model's own `description` ("clean up") is left out, so the reviewer receives the command
  // without the model's words about it.
  EXPECT_EQ(json::write_compact(reviewed[0].arguments), R"({"command":"make clean"})");
  EXPECT_EQ(reviewed[0].script, check.script_code);
  EXPECT_TRUE(reviewed[0].offer_rule);
  // No tool has run in this test: the gate itself moves the card to running and fills in the
  // device once the call is allowed.
  EXPECT_EQ(f.card("card-1").run->state, "running");
  EXPECT_EQ(f.card("card-1").run->device, "zulu");
}

TEST_F(CommandGateTest, AskingOnTheRunCard) {
  // Confined, local review would pass these writes in the working folder; the cards are what is tried here.
  f.app().command_runs.confinement.store(2);
  // One row per answer. `text` is the refusal given to the bot, compared only in rows that do not
  // proceed.
  struct Case {
    PermissionOutcome answer;
    bool proceeds;
    std::string state, decision, text;
  };
  // Order matters a little: `always` saves a rule before the `deny` row runs, and that row still
  // asks. A saved rule without a tool does not settle a command in the gate; the reviewer is still
  // called, and this one keeps saying Ask.
  const std::vector<Case> cases = {
      {PermissionOutcome::allow, true, "running", "allowed", ""},
      {PermissionOutcome::always, true, "running", "always", ""},
      {PermissionOutcome::deny, false, "denied", "denied",
       "The user did not allow bash. Do not retry it; ask what they want instead."},
  };
  for (const Case& c : cases) {
    // Every round reuses call-1 and card-1, so the entry left by the round before is dropped
    // before the card is registered again.
    f.app().command_runs.entries.with_lock([](std::vector<command_runs::CommandRunEntry>& entries) { entries.clear(); });
    open_run_card();
    const ToolCallCheck check = call("bash", R"({"command":"rm -rf build"})");
    // Started by hand instead of through run(), so the card can be checked while the question is
    // still open.
    auto handle = f.loop.start(check_command_call(check));
    f.run();
    EXPECT_EQ(f.card("card-1").run->state, "asking");
    EXPECT_EQ(f.card("card-1").run->reason, "It deletes files.");
    EXPECT_EQ(f.card("card-1").run->rule, "delete build output");
    // A question on a run card uses that card's message id as the request id, so no second id has
    // to be tracked.
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{"card-1"}));
    EXPECT_TRUE(answer_permission_request(f.app(), "card-1", c.answer));
    // The first answer closes the request at once, before the loop runs again, so a repeated
    // answer is turned down and cannot change the outcome.
    EXPECT_FALSE(answer_permission_request(f.app(), "card-1", c.answer));
    const ToolCallVerdict verdict_given = f.loop.run(handle.join());
    EXPECT_EQ(verdict_given.proceeds(), c.proceeds);
    if (!c.proceeds) {
      EXPECT_EQ(*verdict_given.refusal, c.text);
    }
    EXPECT_EQ(f.card("card-1").run->state, c.state);
    EXPECT_EQ(f.card("card-1").run->decision, c.decision);
  }
  EXPECT_TRUE(permission_cards().empty());
  const roster::AutoReview settings = roster::auto_review_settings(f.app());
  // Three answers were given but just `always` keeps a rule. It carries the reviewer's suggested
  // text and names no tool.
  ASSERT_EQ(settings.rules.size(), 1u);
  EXPECT_EQ(settings.rules[0].text, "delete build output");
  EXPECT_EQ(settings.rules[0].behavior, "allow");
  EXPECT_EQ(settings.rules[0].tool, std::nullopt);
  EXPECT_TRUE(testing::is_uuid_v4(settings.rules[0].id)) << settings.rules[0].id;
}

TEST_F(CommandGateTest, AlwaysKeepsARuleWithAutoReviewOff) {
  // Off, every command asks on its card; "always" keeps a rule naming the
  // command for Auto-review, on a run card as on a permission card.
  f.app().command_runs.confinement.store(2);
  // With the switch off the gate asks without a review, so the fixture's Ask texts must not appear
  // in the checks below.
  set_auto_review(false);
  open_run_card();
  const ToolCallCheck check = call("bash", R"({"command":"rm -rf build"})");
  auto handle = f.loop.start(check_command_call(check));
  f.run();
  EXPECT_EQ(f.card("card-1").run->state, "asking");
  EXPECT_EQ(f.card("card-1").run->reason, std::nullopt);
  EXPECT_EQ(f.card("card-1").run->rule, "run the command \u201crm -rf build\u201d");
  EXPECT_TRUE(answer_permission_request(f.app(), "card-1", PermissionOutcome::always));
  EXPECT_TRUE(f.loop.run(handle.join()).proceeds());
  EXPECT_EQ(f.card("card-1").run->rule, "run the command \u201crm -rf build\u201d");

  // Dropping the entries breaks the link between call-1 and card-1, so the next call with the same
  // id asks on a permission card instead.
  f.app().command_runs.entries.with_lock([](std::vector<command_runs::CommandRunEntry>& entries) { entries.clear(); });
  // The three spaces in the command become one in the rule text, the same collapsing that
  // command_summary() does.
  EXPECT_TRUE(run(call("bash", R"({"command":"make   clean"})"), PermissionOutcome::always).proceeds());
  ASSERT_EQ(permission_cards().size(), 1u);
  EXPECT_EQ(permission_cards()[0].rule, "run the command \u201cmake clean\u201d");
  EXPECT_TRUE(reviewed.empty());

  const roster::AutoReview settings = roster::auto_review_settings(f.app());
  // Each `always` appends its own rule, in the order the answers came, whichever kind of card was
  // answered.
  ASSERT_EQ(settings.rules.size(), 2u);
  EXPECT_EQ(settings.rules[0].text, "run the command \u201crm -rf build\u201d");
  EXPECT_EQ(settings.rules[1].text, "run the command \u201cmake clean\u201d");
  for (const roster::AutoReviewRule& rule : settings.rules) {
    EXPECT_EQ(rule.behavior, "allow");
    EXPECT_EQ(rule.tool, std::nullopt);
  }
  // Keeping rules does not turn Auto-review back on; they wait until the user does.
  EXPECT_FALSE(settings.is_enabled);
}

TEST_F(CommandGateTest, ExpiryStopAndANewMessage) {
  // Confined, local review would pass these writes in the working folder; the cards are what is tried here.
  f.app().command_runs.confinement.store(2);
  // Registered once for the whole test: the three calls below share call-1, so each one takes
  // card-1 over from the state the last one left it in.
  open_run_card();
  const ToolCallCheck first = call("bash", R"({"command":"rm x"})");
  auto expiring = f.loop.start(check_command_call(first));
  f.run();
  // The gate must already be waiting when time moves, which is why the loop runs first; the limit
  // is then passed in one step.
  f.advance(permission_answer_limit);
  ToolCallVerdict expired = f.loop.run(expiring.join());
  EXPECT_EQ(*expired.refusal, "Nobody answered the permission request for bash in time. Say what you needed and stop.");
  EXPECT_EQ(f.card("card-1").run->state, "expired");
  // The expired request is gone, so a late Allow is turned down.
  EXPECT_FALSE(answer_permission_request(f.app(), "card-1", PermissionOutcome::allow));

  ToolCallCheck stopped = call("bash", R"({"command":"rm x"})");
  auto stopping = f.loop.start(check_command_call(stopped));
  f.run();
  // Cancelling through the test's own check reaches the gate that was started with it.
  stopped.cancel.cancel();
  f.run();
  // A stop gives the bot the same words as a denial; the card's state, stopped rather than denied,
  // is what tells the two apart.
  EXPECT_EQ(*f.loop.run(stopping.join()).refusal,
            "The user did not allow bash. Do not retry it; ask what they want instead.");
  EXPECT_EQ(f.card("card-1").run->state, "stopped");

  // Set before the call starts, so the question ends without run() giving an answer.
  steering = true;
  ToolCallVerdict superseded = run(call("bash", R"({"command":"rm x"})"));
  // The flag separates this refusal from a denial: the command was set aside for the new message,
  // and the text lets the bot run it again if it still fits.
  EXPECT_TRUE(superseded.superseded);
  EXPECT_EQ(*superseded.refusal,
            "The user sent a new message instead of answering, so bash did not run. Follow that message; run the "
            "command again only if it still fits.");
  EXPECT_EQ(f.card("card-1").run->state, "dismissed");
  EXPECT_TRUE(pending_ids().empty());
}

TEST_F(CommandGateTest, AScriptsCommandIsAskedOnAPermissionCard) {
  // Confined, local review would pass these writes in the working folder; the cards are what is tried here.
  f.app().command_runs.confinement.store(2);
  // No run card is registered for call-1, so the gate posts a card of its own, carrying the
  // summary, the reviewer's reason and rule, and the command's arguments.
  const ToolCallVerdict verdict_given = run(call("bash", R"({"command":"rm -rf build"})"), PermissionOutcome::deny);
  EXPECT_FALSE(verdict_given.proceeds());
  const std::vector<chat::PermissionBody> cards = permission_cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].summary, "$ rm -rf build");
  EXPECT_EQ(cards[0].reason, "It deletes files.");
  EXPECT_EQ(cards[0].rule, "delete build output");
  EXPECT_EQ(json::write_compact(cards[0].arguments), R"({"command":"rm -rf build"})");
  EXPECT_EQ(cards[0].decision, "denied");
  EXPECT_EQ(cards[0].command, std::nullopt);
}

TEST_F(CommandGateTest, UnattendedTurnsAreRefusedWithWhatToDo) {
  open_run_card();
  ToolCallCheck check = call("bash", R"({"command":"rm x"})");
  // An unattended turn must not wait, so run() gets no answer and the gate has to end by itself.
  // The review still happens first, and its reason and suggested rule are quoted in the refusal.
  check.unattended = true;
  EXPECT_EQ(*run(check).refusal,
            "bash needs the user's permission (It deletes files.), and nobody is here to give it. Report what you "
            "would do; the user can add an Auto-review rule allowing it, such as \u201cdelete build output\u201d.");
  // The run card ends denied, with an outcome worded for the user, while the refusal above tells
  // the bot what to report.
  EXPECT_EQ(f.card("card-1").run->state, "denied");
  EXPECT_EQ(f.card("card-1").run->reason, "It deletes files.");
  EXPECT_EQ(f.card("card-1").run->outcome, "Needs your permission, and nobody was here to give it");

  // With no review there is nothing to quote: a fixed reason takes its place, and the advice about
  // a rule ends without an example.
  set_auto_review(false);
  EXPECT_EQ(*run(check).refusal,
            "bash needs the user's permission (Auto-review is off, so every command asks), and nobody is here to give "
            "it. Report what you would do; the user can add an Auto-review rule allowing it.");
  EXPECT_TRUE(pending_ids().empty());
}

TEST_F(CommandGateTest, TypedInput) {
  auto session = f.new_session("s1", "python3 ask.py");
  f.put_card("card-1");
  // The running command belongs to call-0, whereas the typing calls below are call-1; the gate has
  // to get from the session id to the command it runs.
  command_runs::register_command_card(f.app(), "c1", "b1", "call-0", "card-1");
  f.start("call-0", session);

  ToolCallCheck stop = call("bash_input", R"({"session_id":"s1","text":"\\u0003"})");
  stop.unattended = true;
  EXPECT_TRUE(run(stop).proceeds());
  // No run here owns session s9, so there is no command to judge the input against and the gate
  // leaves the call to the tool.
  EXPECT_TRUE(run(call("bash_input", R"({"session_id":"s9","text":"yes"})")).proceeds());
  EXPECT_TRUE(reviewed.empty());

  // The spaces around the id are ignored: the review below names the command of session s1, so the
  // lookup succeeded.
  ToolCallCheck typed = call("bash_input", R"({"session_id":" s1 ","text":"yes","enter":false})");
  typed.unattended = true;
  // For typed input the advice is to stop the waiting command, not to add a rule, in line with
  // offer_rule being false below.
  EXPECT_EQ(*run(typed).refusal,
            "bash_input needs the user's permission (It deletes files.), and nobody is here to give it. Stop the "
            "command with bash_input and \"\\u0003\", and report what it asked.");
  ASSERT_EQ(reviewed.size(), 1u);
  EXPECT_EQ(reviewed[0].tool, "bash_input");
  // The reviewer gets the command the input goes to in place of the session id, which would tell
  // it nothing about the effect of typing `yes`.
  EXPECT_EQ(json::write_compact(reviewed[0].arguments), R"({"command":"python3 ask.py","enter":false,"input":"yes"})");
  EXPECT_FALSE(reviewed[0].offer_rule);

  const std::string long_input(90, 'y');
  const ToolCallVerdict denied =
      run(call("bash_input", R"({"session_id":"s1","text":")" + long_input + R"("})"), PermissionOutcome::deny);
  EXPECT_EQ(*denied.refusal, "The user did not allow that input. Do not retry it; ask what they want instead.");
  // The question goes on a permission card although card-1 exists, because card-1 is registered
  // for call-0 and not for this call.
  const std::vector<chat::PermissionBody> cards = permission_cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].tool, "bash_input");
  // Typed text is cut at 80 characters and gets no ellipsis: of the 90 letters sent, 80 stand
  // between the quotes.
  EXPECT_EQ(cards[0].summary, "Type \u201c" + std::string(80, 'y') + "\u201d into $ python3 ask.py");
  EXPECT_EQ(cards[0].rule, std::nullopt);
}

// Ctrl-C on a real terminal: the bot's own `sleep 100`, started by the
// bash tool through this Runner's session host, is interrupted by byte 3
// typed with bash_input, which the gate lets through unreviewed even for
// an unattended turn with Auto-review off.
TEST_F(CommandGateTest, ControlCReachesARealSessionUnasked) {
  testing::ScopedTmpdir tmpdir;
  // The same host starts the command here and later serves the BashInputTool that types into it,
  // so both tools work on one session.
  auto host = std::make_shared<command_runs::CommandSessionHost>(f.fixture.shared_app(), "c1", "b1", f.loop.executor());
  const tools::BashTool bash = tools::new_bash_tool_with_host((user_home() / "proj").string(), host);
  f.put_card("card-1");
  // Registered before the tool starts, since the session is looked up below in the entry for
  // call-0.
  command_runs::register_command_card(f.app(), "c1", "b1", "call-0", "card-1");
  testing::RunningCall started = testing::start_call(
      f.loop, bash.execute("call-0", *json::parse(R"({"command":"sleep 100","description":"wait"})"), {},
                           agent::no_tool_updates()));
  std::shared_ptr<tools::BashSession> session;
  // The session appears some time after the call starts, so the loop is pumped until the entry
  // holds it. The shared pointer is copied out under the lock and keeps the session usable for the
  // rest of the test.
  testing::pump_until(f.loop, [&] {
    session = f.app().command_runs.entries.with_lock([](std::vector<command_runs::CommandRunEntry>& entries) {
      for (const command_runs::CommandRunEntry& entry : entries) {
        if (entry.call_id == "call-0" && entry.session) return entry.session;
      }
      // Spelled as a typed empty pointer because both returns of the lambda must deduce the same
      // type; a plain nullptr would not compile.
      return std::shared_ptr<tools::BashSession>();
    });
    return session != nullptr;
  });
  ASSERT_NE(session, nullptr);
  f.loop.advance(std::chrono::seconds(20));  // the quiet period: the call returns, the command runs on
  ASSERT_TRUE(testing::finish_call(f.loop, started));
  // No outcome means the command is still running, even though the bash call has returned.
  EXPECT_EQ(tools::bash_session_outcome(*session), std::nullopt);

  // From here on a call the gate wanted to judge would have to ask, so passing without a card
  // shows that it was let through before that point.
  set_auto_review(false);
  // The same id from another chat owns no run there: the gate lets the call
  // through unreviewed, its tool finds no such session, and the command
  // receives nothing.
  const std::string typed_yes = R"({"session_id":")" + session->id() + R"(","text":"yes"})";
  ToolCallCheck elsewhere = call("bash_input", typed_yes);
  elsewhere.chat_id = "c2";
  EXPECT_TRUE(run(elsewhere).proceeds());
  // A second host for chat c2 on the same app: knowing the session id is not enough, because the
  // tool looks it up through its own chat's host.
  const tools::BashInputTool other_input(
      std::make_shared<command_runs::CommandSessionHost>(f.fixture.shared_app(), "c2", "b1", f.loop.executor()));
  testing::RunningCall missed =
      testing::start_call(f.loop, other_input.execute("call-9", *json::parse(typed_yes), {}, agent::no_tool_updates()));
  const agent::ToolOutput missing = testing::finish_call(f.loop, missed);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("No session " + session->id())) << missing.error().message();
  EXPECT_EQ(tools::bash_session_outcome(*session), std::nullopt);
  // Activity has not moved past the last output, which is how the test sees that the text was not
  // typed into the command.
  EXPECT_EQ(tools::bash_session_last_activity_at(*session), tools::bash_session_last_output_at(*session));

  // Here JSON decodes the escape, so the text is the single byte 3, unlike the spelled-out form in
  // TypedInput.
  const std::string arguments = R"({"session_id":")" + session->id() + R"(","text":"\u0003"})";
  ToolCallCheck stop = call("bash_input", arguments);
  stop.unattended = true;
  EXPECT_TRUE(run(stop).proceeds());
  EXPECT_TRUE(reviewed.empty());
  EXPECT_TRUE(pending_ids().empty());
  EXPECT_TRUE(permission_cards().empty());

  // The gate only judges; nothing has been typed yet. Running the tool with the same arguments is
  // what sends the interrupt.
  const tools::BashInputTool input(host);
  testing::RunningCall typed =
      testing::start_call(f.loop, input.execute("call-1", *json::parse(arguments), {}, agent::no_tool_updates()));
  const agent::ToolOutput interrupted = testing::finish_call(f.loop, typed);
  // The input call reports an error because the command it typed into was ended by signal 2,
  // SIGINT, which the terminal raises on Ctrl-C.
  ASSERT_FALSE(interrupted);
  const std::string message = interrupted.error().message();
  EXPECT_TRUE(message.ends_with("Command terminated by signal 2")) << message;
  EXPECT_TRUE(tools::bash_session_outcome(*session).has_value());
}

}  // namespace
}  // namespace zelto::permissions
