// Reading tool cards and their command runs.
#include <gtest/gtest.h>

#include "runner/src/state/records/chat/body.hpp"
#include "runner/tests/support/chat_printers.hpp"
#include "runner/tests/support/message_readers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using namespace zelto::testing;

using testing::body_readers;

// A running card with every member defaulted.
constexpr std::string_view bare_card =
    R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"call_id":"","arguments":null,"result":null,"is_error":false})";

// Each input is read through body_readers and, if it reads, written back with write_body_json. The
// written form is fixed whatever the input looked like: members come in one order, a run given as
// an array comes back as an object, and the keys inside arguments are sorted, so
// {"b":1,"a":[true]} is written as {"a":[true],"b":1}.
TEST(ToolBodyRead, Cards) {
  // Four members are required: name, summary, detail and is_running. If several are missing, the
  // first in that order is reported. Null counts as absent for result, run and the optional texts,
  // but call_id and is_error refuse it although they may be left out. Array lengths are counted
  // after the tag: ["tool","n","s","d"] has length 3 and fails, 4 to 12 is the range, and 13 fails
  // with another message. A null result still counts as seen, so a second one is a duplicate in
  // the modes that row names.
  const ReadCase cases[] = {
      {"defaults are written back", R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true})",
       bare_card},
      {"null result and run are absent",
       R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"result":null,"run":null,"description":null,"target_bot_id":null,"script_command":null})",
       bare_card},
      {"every member",
       R"({"run":["s-1","ls","exited"],"script_command":"sc","target_bot_id":"b","description":"ds","is_error":true,"result":"r","arguments":{"b":1,"a":[true]},"call_id":"c","is_running":false,"detail":"d","summary":"s","name":"n","kind":"tool"})",
       R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":false,"call_id":"c","arguments":{"a":[true],"b":1},"result":"r","is_error":true,"description":"ds","target_bot_id":"b","script_command":"sc","run":{"session_id":"s-1","command":"ls","state":"exited"}})"},
      {"unknown members are skipped",
       R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"Name":"x","extra":{"a":[{"b":null}]}})",
       bare_card},
      {"Name is not name", R"({"kind":"tool","Name":"n","summary":"s","detail":"d","is_running":true})", "",
       "missing field `name`"},
      {"no detail", R"({"kind":"tool","name":"n","summary":"s","is_running":true})", "", "missing field `detail`"},
      {"no summary nor is_running", R"({"kind":"tool","name":"n","detail":"d"})", "", "missing field `summary`"},
      {"is_running as text", R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":"true"})", "",
       R"(invalid type: string "true", expected a boolean)"},
      {"null call_id", R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"call_id":null})", "",
       "invalid type: null, expected a string"},
      {"null is_error", R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"is_error":null})",
       "", "invalid type: null, expected a boolean"},
      {"result as number", R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"result":1})", "",
       "invalid type: integer `1`, expected a string"},
      {"run as text", R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"run":"ls"})", "",
       R"(invalid type: string "ls", expected struct CommandRun)"},
      {"run as number", R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"run":1})", "",
       "invalid type: integer `1`, expected struct CommandRun"},
      {"run as boolean", R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"run":false})", "",
       "invalid type: boolean `false`, expected struct CommandRun"},
      {"result twice, first null",
       R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":true,"result":null,"result":"r"})", "",
       "duplicate field `result`", text_and_content},
      {"array of four after the tag", R"(["tool","n","s","d",true])", bare_card},
      {"array of twelve after the tag",
       R"(["tool","n","s","d",false,"c",[1],"r",true,"ds","b","sc",[null,"ls","running"]])",
       R"({"kind":"tool","name":"n","summary":"s","detail":"d","is_running":false,"call_id":"c","arguments":[1],"result":"r","is_error":true,"description":"ds","target_bot_id":"b","script_command":"sc","run":{"command":"ls","state":"running"}})"},
      {"array of three after the tag", R"(["tool","n","s","d"])", "",
       "invalid length 3, expected struct variant Body::Tool with 12 elements"},
      {"array of thirteen after the tag", R"(["tool","n","s","d",false,"c",null,null,false,null,null,null,null,1])",
       "", "invalid length 13, expected 12 elements in sequence"},
  };
  // Takes the same readers and writer as the runs test below, so a change in how a body is written
  // shows up in both.
  expect_reads<Body>(body_readers, &write_body_json, cases);
}

// Cards of a given run, written back.
TEST(ToolBodyRead, Runs) {
  // Holds only the part of a card that changes. The loop below wraps run and written in the same
  // card text, so a row shows the run alone. The rows pin these rules: state is required and kept
  // as any text, a missing command is written as "", handed_over is written only when true, and
  // null is refused for state and command but means absent for the other texts. The positional
  // form needs at least three elements, so that it reaches state, and takes at most eleven.
  struct Case {
    std::string_view name;
    std::string_view run;      // the value of `run`
    std::string_view written;  // the run as written back; empty: the card fails
    // Left out by rows that read. A row that fails sets it and leaves written empty, and the two
    // must go together.
    std::string_view fault = {};
    // Rows run in every mode unless they narrow it. The repeated state does so, because a value
    // tree keeps just one of two members with the same name and has no duplicate left to report.
    ReadModes modes = every_mode;
  } cases[] = {
      {"only state", R"({"state":"running"})", R"({"command":"","state":"running"})"},
      {"any state text is kept", R"({"command":"ls","state":"Whatever it is"})",
       R"({"command":"ls","state":"Whatever it is"})"},
      {"handed_over false is left out", R"({"command":"ls","state":"running","handed_over":false})",
       R"({"command":"ls","state":"running"})"},
      {"handed_over true follows state", R"({"handed_over":true,"command":"ls","state":"running"})",
       R"({"command":"ls","state":"running","handed_over":true})"},
      {"every member",
       R"({"decision":"always","rule":"ru","reason":"re","device":"dv","outcome":"o","output":"x","handed_over":true,"prompt":"> ","state":"waiting","command":"cat","session_id":"s"})",
       R"({"session_id":"s","command":"cat","state":"waiting","prompt":"> ","handed_over":true,"output":"x","outcome":"o","device":"dv","reason":"re","rule":"ru","decision":"always"})"},
      {"nulls are absent",
       R"({"session_id":null,"command":"ls","state":"exited","prompt":null,"output":null,"outcome":null,"device":null,"reason":null,"rule":null,"decision":null})",
       R"({"command":"ls","state":"exited"})"},
      {"no state", R"({"command":"ls"})", "", "missing field `state`"},
      {"null state", R"({"command":"ls","state":null})", "", "invalid type: null, expected a string"},
      {"null command", R"({"command":null,"state":"running"})", "", "invalid type: null, expected a string"},
      {"handed_over as text", R"({"state":"running","handed_over":"yes"})", "",
       R"(invalid type: string "yes", expected a boolean)"},
      {"state twice", R"({"state":"running","state":"running"})", "", "duplicate field `state`", text_and_content},
      {"array of three", R"([null,"ls","running"])", R"({"command":"ls","state":"running"})"},
      {"array of eleven", R"(["s","ls","asking",null,false,null,null,"d","why","rule","denied"])",
       R"({"session_id":"s","command":"ls","state":"asking","device":"d","reason":"why","rule":"rule","decision":"denied"})"},
      {"array of two", R"([null,"ls"])", "", "invalid length 2, expected struct CommandRun with 11 elements"},
      {"array of twelve", R"(["s","ls","asking",null,false,null,null,"d","why","rule","denied",null])", "",
       "invalid length 12, expected 11 elements in sequence"},
  };
  for (const Case& c : cases) {
    // The run text is spliced in unquoted as the last member, so it must be a complete JSON value
    // by itself; the final brace closes the card.
    const std::string input =
        R"({"kind":"tool","name":"bash","summary":"s","detail":"d","is_running":true,"run":)" + std::string(c.run) + "}";
    // An empty written stays empty here, since wrapping it would turn an expected failure into an
    // expected card. Otherwise the card gains the defaults that the input left out, call_id,
    // arguments, result and is_error, and the run follows them. For {"state":"running"} the text
    // ends with "run":{"command":"","state":"running"}}.
    const std::string written =
        c.written.empty() ? std::string()
                          : std::string(R"({"kind":"tool","name":"bash","summary":"s","detail":"d","is_running":true,"call_id":"","arguments":null,"result":null,"is_error":false,"run":)") +
                                std::string(c.written) + "}";
    // Carries the row's own name, fault and modes over, so a failure is tied to the run being
    // tested and not to the shared card.
    const ReadCase read_case{c.name, input, written, c.fault, c.modes};
    // Passes the single case as a pointer and a count of one, so a run goes through the same
    // checks as the table of cards.
    expect_reads<Body>(body_readers, &write_body_json, {&read_case, 1});
  }
}

}  // namespace
}  // namespace zelto::chat
