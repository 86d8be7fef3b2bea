// Jobs, their embedded check reports and template set-ups, job results and
// cancellations: the text forms and the readers; the template's plugins.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/roster/job.hpp"
#include "runner/tests/support/sync_printers.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

// The ten members a job's text always holds, around the optional ones.
#define HEAD R"({"id":"job-1","chat_id":"c","bot_id":"b","kind":"turn","trigger_message_id":"m",)"
// The tail starts with `hops`, which lets rows place `requested_by` or optional members between
// head and tail. Head and tail alone are valid JSON but lack `requested_by`, which one of the
// fault rows uses.
#define TAIL R"("hops":0,"round":0,"is_winding_down":false,"created_at":1765432100.25})"
// Adjacent literals are joined by the compiler, so this is one text. It is also the normal form
// that several differently written inputs must come back to.
#define PLAIN HEAD R"("requested_by":"dev",)" TAIL
// All fifteen members in written order, the five optional ones included: routine_id, check,
// from_bot_id, setup and signature. The nested plugin carries an empty description because that
// member is written even when the input leaves it out.
#define FULL                                                                                             \
  R"({"id":"job-1","chat_id":"c","bot_id":"b","kind":"routine","trigger_message_id":"","routine_id":"rt",)" \
  R"("check":{"found":"2 new","error":"timeout"},"requested_by":"dev","from_bot_id":"b0","hops":3,"round":2,)" \
  R"("is_winding_down":true,"setup":{"template":"Scout","plugins":[{"id":"p","name":"P","description":""}],)" \
  R"("routines":["Daily"],"memory":["likes tea"]},"created_at":1765432100.25,"signature":"sig"})"

// Required members are id, chat_id, bot_id, kind, trigger_message_id, requested_by and created_at.
// The two counts and `is_winding_down` default to 0 and false and are always written, but null is
// refused for them. The five optional members take null as absent and are then not written.
TEST(JobRecord, Reading) {
  // Array faults name the first required position that is missing. Five elements report length 7,
  // because routine_id and check at 5 and 6 may be absent and requested_by at 7 may not. Thirteen
  // stop at created_at, index 13, and fourteen are enough since only the signature is left. The
  // counts are unsigned 32-bit: 4294967295 is kept, 4294967296 is an invalid value, and 1.0 is
  // refused as a floating-point type. Member names are case-sensitive, so `Hops` is skipped as
  // unknown.
  const TextCase cases[] = {
      {"the ten members", PLAIN, PLAIN},
      {"every member", FULL, FULL},
      {"defaults written back",
       R"({"created_at":1765432100.25,"requested_by":"dev","trigger_message_id":"m","kind":"turn","bot_id":"b",)"
       R"("chat_id":"c","id":"job-1"})",
       PLAIN},
      {"optional members in another order",
       R"({"signature":"sig","setup":{"memory":["likes tea"],"routines":["Daily"],"template":"Scout",)"
       R"("plugins":[{"name":"P","id":"p"}]},"is_winding_down":true,"round":2,"hops":3,"from_bot_id":"b0",)"
       R"("requested_by":"dev","check":{"error":"timeout","found":"2 new"},"routine_id":"rt",)"
       R"("trigger_message_id":"","kind":"routine","bot_id":"b","chat_id":"c","id":"job-1","created_at":1765432100.25})",
       FULL},
      {"null optionals are absent",
       HEAD R"("routine_id":null,"check":null,"requested_by":"dev","from_bot_id":null,"setup":null,)"
            R"("signature":null,"hops":0,"round":0,"is_winding_down":false,"created_at":1765432100.25})",
       PLAIN},
      {"unknown members skipped",
       HEAD R"("requested_by":"dev","nonce":{"x":[1,2]},"Hops":9,"created_at":1765432100.25})", PLAIN},
      {"any kind", R"({"id":"j","chat_id":"c","bot_id":"b","kind":"Later","trigger_message_id":"","requested_by":"",)"
                   R"("created_at":0})",
       R"({"id":"j","chat_id":"c","bot_id":"b","kind":"Later","trigger_message_id":"","requested_by":"",)"
       R"("hops":0,"round":0,"is_winding_down":false,"created_at":0.0})"},
      {"widest counts",
       HEAD R"("requested_by":"dev","hops":4294967295,"round":4294967295,"created_at":-1e300})",
       HEAD R"("requested_by":"dev","hops":4294967295,"round":4294967295,"is_winding_down":false,"created_at":-1e+300})"},
      {"array of fifteen",
       R"(["job-1","c","b","routine","","rt",{"found":"2 new","error":"timeout"},"dev","b0",3,2,true,)"
       R"(["Scout",[["p","P"]],["Daily"],["likes tea"]],1765432100.25,"sig"])",
       FULL},
      {"array of fourteen has no signature",
       R"(["job-1","c","b","turn","m",null,null,"dev",null,0,0,false,null,1765432100.25])", PLAIN},

      {"array of seven", R"(["job-1","c","b","turn","m",null,null])", "",
       "invalid length 7, expected struct Job with 15 elements"},
      {"array of five", R"(["job-1","c","b","turn","m"])", "", "", "invalid length 7,"},
      {"array of thirteen", R"(["job-1","c","b","turn","m",null,null,"dev",null,0,0,false,null])", "", "",
       "invalid length 13,"},
      {"array of sixteen", R"(["job-1","c","b","turn","m",null,null,"dev",null,0,0,false,null,1.5,null,1])", "",
       "trailing characters"},
      {"nothing", "{}", "", "missing field `id`"},
      {"no requested_by", HEAD TAIL, "", "", "`requested_by`"},
      {"no created_at", HEAD R"("requested_by":"dev"})", "", "", "`created_at`"},
      {"hops twice", HEAD R"("requested_by":"dev","hops":1,"hops":1,"created_at":1})", "",
       "duplicate field `hops`"},
      {"signature twice, the first null", HEAD R"("requested_by":"dev","signature":null,"signature":"s","created_at":1})",
       "", "", "`signature`"},
      {"hops past u32", HEAD R"("requested_by":"dev","hops":4294967296,"created_at":1})", "",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative round", HEAD R"("requested_by":"dev","round":-1,"created_at":1})", "", "", "integer `-1`"},
      {"hops as a float", HEAD R"("requested_by":"dev","hops":1.0,"created_at":1})", "",
       "invalid type: floating point `1.0`, expected u32"},
      {"null hops", HEAD R"("requested_by":"dev","hops":null,"created_at":1})", "", "",
       "invalid type: null, expected u32"},
      {"null is_winding_down", HEAD R"("requested_by":"dev","is_winding_down":null,"created_at":1})", "",
       "invalid type: null, expected a boolean"},
      {"created_at as text", HEAD R"("requested_by":"dev","created_at":"1"})", "",
       "invalid type: string \"1\", expected f64"},
      {"check as text", HEAD R"("check":"ok","requested_by":"dev","created_at":1})", "",
       "invalid type: string \"ok\", expected struct CheckReport"},
      {"setup without template", HEAD R"("requested_by":"dev","setup":{"plugins":[]},"created_at":1})", "", "",
       "missing field `template`"},
      {"a number", "7", "", "invalid type: integer `7`, expected struct Job"},
      {"trailing text", PLAIN " x", "", "trailing characters"},
  };
  // Text after the closing brace is a fault as well, so the input has to be one whole job and not
  // merely start with one.
  testing::expect_text_reads<Job>(&read_job_json, &job_json, cases);
}

TEST(JobRecord, FreshJobText) {
  // Only the required members are set. The counts and the flag come from the struct's own
  // defaults, which must agree with those the reader fills in.
  Job job;
  job.id = "job-0b8c2f86-5d4a-4f59-9a4e-7f1f3c2b1a00";
  job.chat_id = "chat-1";
  job.bot_id = "bot-1";
  job.kind = std::string(job_kind_turn);
  job.trigger_message_id = "msg-1";
  job.requested_by = "dev";
  job.created_at = 1765432100.25;
  EXPECT_EQ(job_json(job), R"({"id":"job-0b8c2f86-5d4a-4f59-9a4e-7f1f3c2b1a00","chat_id":"chat-1","bot_id":"bot-1",)"
                           R"("kind":"turn","trigger_message_id":"msg-1","requested_by":"dev","hops":0,"round":0,)"
                           R"("is_winding_down":false,"created_at":1765432100.25})");
  // The writer appends, so a job can be written into a larger text; the bracket already in the
  // buffer has to survive.
  std::string out = "[";
  write_job_json(out, job);
  EXPECT_EQ(out, "[" + job_json(job));
}

// The index a name maps to is also its position in the array form and in the written text. Moving
// a member therefore changes all three together.
TEST(JobRecord, FieldNames) {
  // Checked while compiling, so the lookup must stay usable in constant expressions. An unknown
  // name gives no value, and the match is case-sensitive: `check` is 6 but `Check` is nothing.
  static_assert(match_job_field("id") == 0);
  static_assert(match_job_field("check") == 6);
  static_assert(match_job_field("signature") == 14);
  static_assert(!match_job_field("Check"));
  // The order of this table is the expectation itself, since the loop compares each name's index
  // with its place here.
  const std::string_view names[] = {"id",           "chat_id",     "bot_id", "kind",  "trigger_message_id",
                                    "routine_id",   "check",       "requested_by",    "from_bot_id",
                                    "hops",         "round",       "is_winding_down", "setup",
                                    "created_at",   "signature"};
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(match_job_field(names[i]), i) << names[i];
  // `template` belongs to the nested set-up; it must not be taken for a member of the job.
  EXPECT_EQ(match_job_field("template"), std::nullopt);
}

// Neither member is required, so `{}` and `[]` both read as an empty report. `found` is always
// written, even when empty, while `error` appears only when it has a value. Null is fine for
// `error` but a fault for `found`.
TEST(CheckReportRecord, Reading) {
  const TextCase cases[] = {
      {"empty object", "{}", R"({"found":""})"},
      {"null error", R"({"error":null})", R"({"found":""})"},
      {"both", R"({"error":"timeout","found":"x"})", R"({"found":"x","error":"timeout"})"},
      {"empty array", "[]", R"({"found":""})"},
      {"array of two", R"(["x","e"])", R"({"found":"x","error":"e"})"},
      {"array of three", R"(["x","e",1])", "", "trailing characters"},
      {"null found", R"({"found":null})", "", "invalid type: null, expected a string"},
      {"null", "null", "", "invalid type: null, expected struct CheckReport"},
  };
  testing::expect_text_reads<CheckReport>(&read_check_report_json, &check_report_json, cases);

  // The plain reader refuses null for a whole report, while the optional one turns it into no
  // report. Anything else must still be a proper report, so a bare text fails here too.
  EXPECT_EQ(read_optional_check_report_json("null").value(), std::nullopt);
  EXPECT_EQ(read_optional_check_report_json(R"({"found":"x"})").value(), (CheckReport{"x", std::nullopt}));
  EXPECT_FALSE(read_optional_check_report_json(R"("x")").ok());
  std::string out;
  // The quote inside `found` has to be escaped on the way out, or the text would end early and
  // stop being JSON.
  write_check_report_json(out, CheckReport{"a\"b", "c"});
  EXPECT_EQ(out, R"({"found":"a\"b","error":"c"})");
}

// Id and name are required. The description may be left out and is then written as an empty text,
// but null is not accepted for it.
TEST(SetupPluginRecord, Reading) {
  const TextCase cases[] = {
      {"all three", R"({"description":"Mail","name":"Gmail","id":"gmail"})",
       R"({"id":"gmail","name":"Gmail","description":"Mail"})"},
      {"no description", R"({"id":"gmail","name":"Gmail"})", R"({"id":"gmail","name":"Gmail","description":""})"},
      {"array of two", R"(["gmail","Gmail"])", R"({"id":"gmail","name":"Gmail","description":""})"},
      {"no name", R"({"id":"gmail"})", "", "missing field `name`"},
      {"array of one", R"(["gmail"])", "", "invalid length 1, expected struct SetupPlugin with 3 elements"},
      {"null description", R"({"id":"gmail","name":"Gmail","description":null})", "", "", "null"},
      {"a text", R"("gmail")", "", "invalid type: string \"gmail\", expected struct SetupPlugin"},
  };
  testing::expect_text_reads<SetupPlugin>(&read_setup_plugin_json, &setup_plugin_json, cases);
  // The writer takes the output string first and appends to it, as the job's writer does, so a
  // plugin can be placed inside a set-up's list.
  std::string out;
  write_setup_plugin_json(out, SetupPlugin{"a", "b", "c"});
  EXPECT_EQ(out, R"({"id":"a","name":"b","description":"c"})");
}

// The template name alone is enough. The three lists default to empty and, unlike a device's
// `plugins`, are written even when empty.
TEST(TemplateSetupRecord, Reading) {
  // A plugin's own fault passes up unchanged: the message names the missing `name` and does not
  // mention the set-up around it.
  const TextCase cases[] = {
      {"only template", R"({"template":"Scout"})", R"({"template":"Scout","plugins":[],"routines":[],"memory":[]})"},
      {"array of one", R"(["Scout"])", R"({"template":"Scout","plugins":[],"routines":[],"memory":[]})"},
      {"everything",
       R"({"memory":["a","b"],"routines":["Daily"],"plugins":[{"id":"p","name":"P","description":"d"}],"template":"T"})",
       R"({"template":"T","plugins":[{"id":"p","name":"P","description":"d"}],"routines":["Daily"],"memory":["a","b"]})"},
      {"no template", R"({"plugins":[]})", "", "missing field `template`"},
      {"empty array", "[]", "", "invalid length 0, expected struct TemplateSetup with 4 elements"},
      {"null plugins", R"({"template":"T","plugins":null})", "", "invalid type: null, expected a sequence"},
      {"a bad plugin", R"({"template":"T","plugins":[{"id":"p"}]})", "", "missing field `name`"},
      {"a number", "1", "", "invalid type: integer `1`, expected struct TemplateSetup"},
  };
  testing::expect_text_reads<TemplateSetup>(&read_template_setup_json, &template_setup_json, cases);
  std::string out;
  // Positions are template, plugins, routines and memory. Just the routines are filled, so a
  // mix-up between the lists would show in the text.
  write_template_setup_json(out, TemplateSetup{"T", {}, {"r"}, {}});
  EXPECT_EQ(out, R"({"template":"T","plugins":[],"routines":["r"],"memory":[]})");
}

// The outcome is kept as plain text whatever it says; judging it is left to
// `is_successful_job_outcome`. The `error` and `signature` members are optional, and a null
// `error` is dropped on writing.
TEST(JobResultRecord, Reading) {
  // Four elements are enough in array form although the struct has six, because the last two are
  // the optional ones. Three stop at `outcome` and report length 3.
  const TextCase cases[] = {
      {"object", R"({"outcome":"sent","bot_id":"b","chat_id":"c","job_id":"j"})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"sent"})"},
      {"array", R"(["j","c","b","pass"])", R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"pass"})"},
      {"any outcome", R"(["j","c","b","gone"])", R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"gone"})"},
      {"no outcome", R"({"job_id":"j","chat_id":"c","bot_id":"b"})", "", "missing field `outcome`"},
      {"why it did not start", R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"error","error":"full"})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"error","error":"full"})"},
      {"a reason of null", R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"error","error":null})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"error"})"},
      {"signed", R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"sent","signature":"sig"})",
       R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"sent","signature":"sig"})"},
      {"array of three", R"(["j","c","b"])", "", "invalid length 3, expected struct JobResult with 6 elements"},
      {"a text", R"("j")", "", "invalid type: string \"j\", expected struct JobResult"},
  };
  testing::expect_text_reads<JobResult>(&read_job_result_json, &job_result_json, cases);
  std::string out;
  // The initialiser stops after the outcome, which leaves the remaining members without a value,
  // and neither is written. An outcome of `error` does not need a reason beside it.
  write_job_result_json(out, JobResult{"j", "c", "b", "error"});
  EXPECT_EQ(out, R"({"job_id":"j","chat_id":"c","bot_id":"b","outcome":"error"})");
}

// The match is exact, with no trimming or change of case: `Sent` and `sent ` both count as
// failures. An outcome that is not known is thus treated as not successful.
TEST(JobResultRecord, OnlySentAndPassSucceed) {
  const struct {
    std::string_view outcome;
    bool succeeded;
  } cases[] = {{"sent", true}, {"pass", true}, {"error", false}, {"Sent", false}, {"", false}, {"sent ", false}};
  for (const auto& c : cases) EXPECT_EQ(is_successful_job_outcome(c.outcome), c.succeeded) << c.outcome;
}

// A cancellation carries nothing but the job's id. Unknown members of an object are skipped, yet
// an extra array element is a fault, since a position has no name by which it could be ignored.
TEST(JobCancelRecord, Reading) {
  const TextCase cases[] = {
      {"object", R"({"job_id":"j","why":"user"})", R"({"job_id":"j"})"},
      {"array", R"(["j"])", R"({"job_id":"j"})"},
      {"empty array", "[]", "", "invalid length 0, expected struct JobCancel with 1 element"},
      {"array of two", R"(["j","k"])", "", "trailing characters"},
      {"no job_id", "{}", "", "missing field `job_id`"},
      {"a number", "0", "", "invalid type: integer `0`, expected struct JobCancel"},
  };
  testing::expect_text_reads<JobCancel>(&read_job_cancel_json, &job_cancel_json, cases);
  // The single member still goes out as an object; the array form is accepted on reading but not
  // written.
  std::string out;
  write_job_cancel_json(out, JobCancel{"j"});
  EXPECT_EQ(out, R"({"job_id":"j"})");
}

// A stand-alone entry type shows that the collecting template works with a type that has `id`,
// `name` and `description`, and that other members do not get into the result.
struct IndexEntry {
  std::string id, name, description;
  int downloads = 0;  // index entries carry more than a set-up needs
};

TEST(SetupPlugins, FollowTheTemplate) {
  // `gmail` appears twice with different names, so the expected rows reveal which entry was taken:
  // the first.
  const std::vector<IndexEntry> index = {
      {"gmail", "Gmail", "Mail", 3}, {"notion", "Notion", "", 1}, {"gmail", "Gmail (old)", "Older", 0}};
  // The ids drive the result, not the index: their order is kept and a repeated id gives a
  // repeated plugin. An id with no entry is skipped without an error, and the match is
  // case-sensitive, so `Gmail` and `GMAIL` find nothing. For `slack, notion, Gmail` just Notion
  // remains.
  const struct {
    std::string_view name;
    std::vector<std::string> ids;
    std::vector<SetupPlugin> expected;
  } cases[] = {
      {"template order", {"notion", "gmail"}, {{"notion", "Notion", ""}, {"gmail", "Gmail", "Mail"}}},
      {"first exact match", {"gmail"}, {{"gmail", "Gmail", "Mail"}}},
      {"unknown skipped", {"slack", "notion", "Gmail"}, {{"notion", "Notion", ""}}},
      {"duplicates kept", {"notion", "notion"}, {{"notion", "Notion", ""}, {"notion", "Notion", ""}}},
      {"nothing matches", {"slack", "GMAIL"}, {}},
      {"no ids", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_setup_plugins<IndexEntry>(c.ids, index), c.expected) << c.name;
  }
  // With an empty index each id is unknown, so the result is empty as well. The entry type is
  // named explicitly because it cannot be deduced from empty braces.
  EXPECT_TRUE(collect_setup_plugins<IndexEntry>(std::vector<std::string>{"gmail"}, {}).empty());
}

}  // namespace
}  // namespace zelto::roster
