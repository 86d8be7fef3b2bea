// The words and fixed texts that every writer of cards, runs and notices
// shares, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/command_run.hpp"
#include "runner/src/state/records/chat/notice_texts.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/chat/plain_file_name.hpp"

namespace zelto::chat {
namespace {

using namespace std::string_view_literals;

// File names are refused when empty, "." or "..", when they hold a slash, backslash or colon, when
// they end in .inline.json, or when they hold a control character. That last group includes 0x7F
// and the two-byte characters from C2 80 to C2 9F, while C2 A0, just past them, is accepted.
// Longer endings such as .inline.jsonx pass. Run states must match a whole word exactly, so
// "Running", "running " and "ask" are not open.
TEST(ChatVocabulary, Predicates) {
  struct Case {
    // A function pointer lets both predicates share one table, and it also tells the failure
    // message below which of them was called.
    bool (*predicate)(std::string_view);
    // Inputs with a zero byte need the sv suffix, which keeps the literal's full length. Without
    // it "att-1\0.png" would be cut to "att-1", and the row would no longer test the zero byte.
    std::string_view input;
    bool expected;
  } cases[] = {
      {&is_plain_file_name, "att-0123456789ab", true},
      {&is_plain_file_name, "a.png", true},
      {&is_plain_file_name, "...", true},
      {&is_plain_file_name, ".inline.jsonx", true},
      {&is_plain_file_name, "att-x.inline.json.bak", true},
      {&is_plain_file_name, "", false},
      {&is_plain_file_name, ".", false},
      {&is_plain_file_name, "..", false},
      {&is_plain_file_name, "a/b", false},
      {&is_plain_file_name, "/", false},
      {&is_plain_file_name, "a\\b", false},
      {&is_plain_file_name, "a:b", false},
      {&is_plain_file_name, "C:", false},
      {&is_plain_file_name, "att-1\0.png"sv, false},
      {&is_plain_file_name, "\0"sv, false},
      {&is_plain_file_name, "a\nb", false},
      {&is_plain_file_name, "att-\x01", false},
      {&is_plain_file_name, "\x1F", false},
      {&is_plain_file_name, "att\x7F", false},
      {&is_plain_file_name, "att-\t.png", false},
      {&is_plain_file_name, "att- .png", true},
      {&is_plain_file_name, "att-\xC3\xA9", true},
      {&is_plain_file_name, "att-\xC2\x85", false},
      {&is_plain_file_name, "\xC2\x80", false},
      {&is_plain_file_name, "att-\xC2\x9F", false},
      {&is_plain_file_name, "att-\xC2\xA0", true},
      {&is_plain_file_name, "att-0a1b2c3d4e5f", true},
      {&is_plain_file_name, "att-Photo-1", true},
      {&is_plain_file_name, "x y", true},
      {&is_plain_file_name, "c:x", false},
      {&is_plain_file_name, "x.inline.json", false},
      {&is_plain_file_name, "att-x.inline.json", false},
      {&is_plain_file_name, ".inline.json", false},
      {&is_open_run_state, "waiting", true},
      {&is_open_run_state, "running", true},
      {&is_open_run_state, "checking", true},
      {&is_open_run_state, "asking", true},
      {&is_open_run_state, "exited", false},
      {&is_open_run_state, "failed", false},
      {&is_open_run_state, "stopped", false},
      {&is_open_run_state, "denied", false},
      {&is_open_run_state, "expired", false},
      {&is_open_run_state, "dismissed", false},
      {&is_open_run_state, "", false},
      {&is_open_run_state, "Running", false},
      {&is_open_run_state, "running ", false},
      {&is_open_run_state, "ask", false},
  };
  for (const Case& c : cases) {
    // The printed name is chosen by comparing the pointer with one predicate and taking the other
    // for anything else. A third predicate in the table would need its own branch, or its failures
    // would carry the wrong name.
    EXPECT_EQ(c.predicate(c.input), c.expected)
        << (c.predicate == &is_plain_file_name ? "is_plain_file_name(" : "is_open_run_state(") << c.input << ")";
  }
}

// Copies each list into a vector so that content, order and length are compared at once. Adding,
// dropping or moving a word fails the test.
TEST(ChatVocabulary, Words) {
  // The first four words are the ones is_open_run_state accepts in the test above, and the other
  // six are refused there. A new state needs a row in that table as well as a place here.
  EXPECT_EQ(std::vector<std::string_view>(run_state::all.begin(), run_state::all.end()),
            (std::vector<std::string_view>{"checking", "asking", "running", "waiting", "exited", "failed", "stopped",
                                           "denied", "expired", "dismissed"}));
  // Has no word for a decision still to come; "pending" belongs to cards alone.
  EXPECT_EQ(std::vector<std::string_view>(run_decision::all.begin(), run_decision::all.end()),
            (std::vector<std::string_view>{"allowed", "always", "denied", "expired", "dismissed"}));
  // Holds the five run decisions in the same order, with "pending" before them and "connected" and
  // "failed" after them.
  EXPECT_EQ(std::vector<std::string_view>(card_decision::all.begin(), card_decision::all.end()),
            (std::vector<std::string_view>{"pending", "allowed", "always", "denied", "expired", "dismissed",
                                           "connected", "failed"}));
  EXPECT_EQ(computer_plugin_id, "computer");
  EXPECT_EQ(sign_in_tool, "connect");
}

// Compares whole sentences, so punctuation and spacing count too. The tool name "codemode" is
// shown as "a script" in the running, finished and failed captions, but only on an exact match:
// "codemodes" comes back unchanged. The ellipsis and the middle dot are written as escapes in the
// expected texts, and the plain characters "..." would not match them.
TEST(ChatVocabulary, CardAndNoticeTexts) {
  // Two names show the separator: they are joined as "Daily, Weekly report". The names are the
  // only argument to the notice, so the 7 days in its text are fixed wording, unlike the 8 in the
  // stopped run's text, which is passed in.
  const std::vector<std::string> paused = {"Daily", "Weekly report"};
  struct Case {
    // Owns its text, so a row can hold a sentence built by a call as well as a fixed one. The
    // fixed texts are turned into std::string explicitly to fit the same field.
    std::string got;
    std::string_view expected;
  } cases[] = {
      {std::string(outcome_nobody_to_ask), "Needs your permission, and nobody was here to give it"},
      {outcome_exited(0), "Command exited with code 0"},
      {outcome_exited(-1), "Command exited with code -1"},
      {outcome_signaled(9), "Command terminated by signal 9"},
      {std::string(outcome_stopped), "Stopped"},
      {std::string(outcome_stopped_at_quit), "Stopped when Zelto quit"},
      {std::string(outcome_stopped_by_deletion), "Stopped: its chat or bot was deleted"},
      {outcome_stopped_for_newer(8), "Stopped to make room for a newer command (8 at most)"},
      {caption_running_tool("bash"), "Running bash\u2026"},
      {caption_running_tool("codemode"), "Running a script\u2026"},
      {caption_tool_finished("grep"), "grep finished"},
      {caption_tool_finished("codemode"), "a script finished"},
      {caption_tool_failed("bash"), "bash failed"},
      {caption_tool_failed("codemode"), "a script failed"},
      {std::string(tool_label("codemodes")), "codemodes"},
      {std::string(caption_running), "Running"},
      {std::string(caption_waiting_for_input), "Waiting for input"},
      {reason_your_rule("run tests {fast}"), "Your rule: run tests {fast}"},
      {sign_in_pending_summary("GitHub", "Laptop"), "Sign in to GitHub on Laptop."},
      {sign_in_pending_summary("GitHub", its_runner), "Sign in to GitHub on its Runner."},
      {sign_in_browser_summary("Laptop"), "Finish signing in in the browser on Laptop."},
      {std::string(sign_in_getting_code_summary), "Getting a code\u2026"},
      {sign_in_enter_code_summary("ABCD", "https://x/device"), "Enter the code ABCD at https://x/device."},
      {sign_in_connected_summary("GitHub"), "Signed in to GitHub."},
      {sign_in_failed_summary("timed out"), "Sign-in failed: timed out"},
      {std::string(this_runner), "this Runner"},
      {std::string(its_runner), "its Runner"},
      {routine_notice("Daily"), "Routine \u00b7 Daily"},
      {routines_paused_notice(paused),
       "Routines paused while you were away: Daily, Weekly report. Nobody has written in 7 days, so they stopped to "
       "avoid wasted spend. Turn them back on from this chat's inspector, or ask here."},
      {compacted_notice("Ada", 12345), "Compacted Ada's context: 12345 tokens summarized."},
      {bot_created_notice("Ada", "Bob"), "Ada created Bob and added them to the chat."},
      {cannot_run_yet_notice("Ada", "Anthropic is not connected", "Anthropic"),
       "Ada cannot run yet: Anthropic is not connected. Connect Anthropic in Settings."},
      {runner_offline_notice("Ada", "Desktop"),
       "Ada runs on Desktop, which is offline. This turn waits on the relay until it reconnects."},
      {no_relay_notice("Ada", "Desktop"),
       "Ada runs on Desktop, but no relay is configured, so this turn cannot leave this Device."},
      {unknown_runner_notice("Ada"), "Ada is assigned to a Runner this Device does not know yet."},
      {job_not_addressed_notice("Ada", "no machine key"), "Could not address the job to Ada: no machine key"},
  };
  // Needs no row name, since a mismatch prints both texts and the expected sentence identifies the
  // row.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace zelto::chat
