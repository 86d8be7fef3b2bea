// Plugin servers and their sign-in specifications: text and value forms,
// reading faults, the array form and the tool-call time allowance.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "runner/src/state/records/plugins/server_spec.hpp"
#include "runner/tests/support/record_forms.hpp"

namespace zelto::plugins {
namespace {

using namespace zelto::testing;

// A row holds a label, the JSON read, the text written in the record's own member order and the
// text of its value form with sorted keys. Sorting is by exact characters, so capitals come first:
// the header names authorization, X and Authorization end up as Authorization, X, authorization.
// Both written texts start from the same input, so a new member has to be placed twice: at its
// declared position in the third column and at its alphabetical one in the fourth.
TEST(ServerSpecRecord, Forms) {
  // The rows separate absent from empty. A null cwd, timeout or auth counts as absent and leaves
  // no key, while an empty cwd, an empty client_id and a timeout of 0 are kept and written back.
  // Collections go the other way: args, env, headers and scopes are written even when the input
  // lacks them. The flag optional appears only when true. A member that the chosen type does not
  // use is skipped unread, which is why the bearer row passes with scopes holding a number.
  // 18446744073709551615 is 2^64 - 1, the top of u64.
  const FormCase cases[] = {
      {"stdio with a command only", R"({"type":"stdio","command":"x"})",
       R"({"type":"stdio","command":"x","args":[],"env":{}})", R"({"args":[],"command":"x","env":{},"type":"stdio"})"},
      {"stdio with every member, env in reverse order",
       R"({"timeout":30,"cwd":"","env":{"b":"2","a":"1"},"args":["-y","pkg"],"command":"npx","type":"stdio"})",
       R"({"type":"stdio","command":"npx","args":["-y","pkg"],"env":{"a":"1","b":"2"},"cwd":"","timeout":30})",
       R"({"args":["-y","pkg"],"command":"npx","cwd":"","env":{"a":"1","b":"2"},"timeout":30,"type":"stdio"})"},
      {"null cwd and timeout are absent", R"({"type":"stdio","command":"x","cwd":null,"timeout":null})",
       R"({"type":"stdio","command":"x","args":[],"env":{}})", R"({"args":[],"command":"x","env":{},"type":"stdio"})"},
      {"transport, url and unknown members skipped",
       R"({"command":"x","transport":"stdio","url":"https://h","description":"d","disabled":true,"type":"stdio"})",
       R"({"type":"stdio","command":"x","args":[],"env":{}})", R"({"args":[],"command":"x","env":{},"type":"stdio"})"},
      {"a repeated env name keeps the later value", R"({"type":"stdio","command":"x","env":{"K":"1","K":"2"}})",
       R"({"type":"stdio","command":"x","args":[],"env":{"K":"2"}})",
       R"({"args":[],"command":"x","env":{"K":"2"},"type":"stdio"})"},
      {"the largest timeout", R"({"type":"stdio","command":"x","timeout":18446744073709551615})",
       R"({"type":"stdio","command":"x","args":[],"env":{},"timeout":18446744073709551615})",
       R"({"args":[],"command":"x","env":{},"timeout":18446744073709551615,"type":"stdio"})"},
      {"http with a url only", R"({"type":"http","url":"https://h"})", R"({"type":"http","url":"https://h","headers":{}})",
       R"({"headers":{},"type":"http","url":"https://h"})"},
      {"null auth is no sign-in", R"({"type":"http","url":"https://h","auth":null,"command":"x"})",
       R"({"type":"http","url":"https://h","headers":{}})", R"({"headers":{},"type":"http","url":"https://h"})"},
      {"header names compared exactly",
       R"({"type":"http","url":"u","headers":{"authorization":"b","X":"x","Authorization":"a"}})",
       R"({"type":"http","url":"u","headers":{"Authorization":"a","X":"x","authorization":"b"}})",
       R"({"headers":{"Authorization":"a","X":"x","authorization":"b"},"type":"http","url":"u"})"},
      {"oauth with its tag only", R"({"type":"http","url":"u","auth":{"type":"oauth"}})",
       R"({"type":"http","url":"u","headers":{},"auth":{"type":"oauth","scopes":[]}})",
       R"({"auth":{"scopes":[],"type":"oauth"},"headers":{},"type":"http","url":"u"})"},
      {"optional false is not written", R"({"type":"http","url":"u","auth":{"optional":false,"type":"oauth"}})",
       R"({"type":"http","url":"u","headers":{},"auth":{"type":"oauth","scopes":[]}})",
       R"({"auth":{"scopes":[],"type":"oauth"},"headers":{},"type":"http","url":"u"})"},
      {"oauth with every member",
       R"({"type":"http","url":"u","timeout":0,"auth":{"auth_server_metadata_url":"m","callback_url":"c",)"
       R"("callback_port":65535,"client_name":"n","optional":true,"token_endpoint":"t",)"
       R"("device_authorization_endpoint":"d","client_secret":"s","client_id":"","client_secret_variable":"CS",)"
       R"("client_id_variable":"CI","token_variable":"TOKEN","scopes":["repo","read:org"],"type":"oauth"}})",
       R"({"type":"http","url":"u","headers":{},"auth":{"type":"oauth","scopes":["repo","read:org"],)"
       R"("token_variable":"TOKEN","client_id_variable":"CI","client_secret_variable":"CS","client_id":"",)"
       R"("client_secret":"s","device_authorization_endpoint":"d","token_endpoint":"t","optional":true,)"
       R"("client_name":"n","callback_port":65535,"callback_url":"c","auth_server_metadata_url":"m"},"timeout":0})",
       R"({"auth":{"auth_server_metadata_url":"m","callback_port":65535,"callback_url":"c","client_id":"",)"
       R"("client_id_variable":"CI","client_name":"n","client_secret":"s","client_secret_variable":"CS",)"
       R"("device_authorization_endpoint":"d","optional":true,"scopes":["repo","read:org"],"token_endpoint":"t",)"
       R"("token_variable":"TOKEN","type":"oauth"},"headers":{},"timeout":0,"type":"http","url":"u"})"},
      {"bearer", R"({"type":"http","url":"u","auth":{"variable":"TOKEN","type":"bearer","scopes":[1]}})",
       R"({"type":"http","url":"u","headers":{},"auth":{"type":"bearer","variable":"TOKEN"}})",
       R"({"auth":{"type":"bearer","variable":"TOKEN"},"headers":{},"type":"http","url":"u"})"},
      {"stdio array with its command", R"(["stdio","x"])", R"({"type":"stdio","command":"x","args":[],"env":{}})",
       R"({"args":[],"command":"x","env":{},"type":"stdio"})"},
      {"stdio array of every field", R"(["stdio","x",["a"],{"K":"v"},null,5])",
       R"({"type":"stdio","command":"x","args":["a"],"env":{"K":"v"},"timeout":5})",
       R"({"args":["a"],"command":"x","env":{"K":"v"},"timeout":5,"type":"stdio"})"},
      {"http array with a bearer array", R"(["http","u",{},["bearer","T"]])",
       R"({"type":"http","url":"u","headers":{},"auth":{"type":"bearer","variable":"T"}})",
       R"({"auth":{"type":"bearer","variable":"T"},"headers":{},"type":"http","url":"u"})"},
  };
  // The array rows fix the declared field order, because position replaces the key there. After
  // the tag, stdio takes command, args, env, cwd, timeout, so the null in the fourth place is cwd
  // and the 5 is timeout; http takes url, headers, auth, timeout. Trailing fields may be left out
  // and then get the same defaults as in the object form. Moving a field in the record would
  // change what existing arrays mean.
  expect_forms<ServerSpec>(cases);
}

// Expected messages are compared as exact wording, so renaming ServerSpec, AuthSpec or one of
// their variants, or adding a field to them, changes texts here: the type names and the element
// counts are part of the messages. The third column is empty in all rows, as none of these inputs
// reads.
TEST(ServerSpecRecord, Faults) {
  // The tag is settled before the other members, whatever their order: a bad command standing
  // before the type sse still gives the unknown variant fault. Tags are matched by case, and a url
  // alone does not imply http. Null is a fault for command, args, env and optional, unlike cwd,
  // timeout and auth in the table above. A number of the right kind but out of range is an invalid
  // value (-1, or 65536 for a u16), whereas 30.5 and 3e1 are an invalid type, since an exponent
  // makes a floating point number even when its value is whole.
  const ReadCase cases[] = {
      {"no type", R"({"command":"x"})", "", "missing field `type`"},
      {"no type, a url", R"({"url":"https://h"})", "", "missing field `type`"},
      {"an empty array", "[]", "", "missing field `type`"},
      {"sse", R"({"type":"sse","url":"u"})", "", "unknown variant `sse`, expected `stdio` or `http`"},
      {"HTTP in capitals", R"({"type":"HTTP","url":"u"})", "", "unknown variant `HTTP`, expected `stdio` or `http`"},
      {"Stdio with a capital", R"({"type":"Stdio","command":"x"})", "",
       "unknown variant `Stdio`, expected `stdio` or `http`"},
      {"the tag before other faults", R"({"command":5,"type":"sse"})", "",
       "unknown variant `sse`, expected `stdio` or `http`"},
      {"a number as tag", R"({"type":5,"command":"x"})", "", "invalid type: integer `5`, expected variant identifier"},
      {"type twice", R"({"type":"stdio","command":"x","type":"stdio"})", "", "duplicate field `type`", text_only},
      {"command twice", R"({"type":"stdio","command":"x","command":"y"})", "", "duplicate field `command`",
       text_only},
      {"no command", R"({"type":"stdio","args":[]})", "", "missing field `command`"},
      {"no url", R"({"type":"http","command":"x"})", "", "missing field `url`"},
      {"bearer without variable", R"({"type":"http","url":"u","auth":{"type":"bearer"}})", "",
       "missing field `variable`"},
      {"another sign-in", R"({"type":"http","url":"u","auth":{"type":"x"}})", "",
       "unknown variant `x`, expected `oauth` or `bearer`"},
      {"sign-in as a text", R"({"type":"http","url":"u","auth":"x"})", "",
       "invalid type: string \"x\", expected internally tagged enum AuthSpec"},
      {"sign-in without type", R"({"type":"http","url":"u","auth":{"variable":"T"}})", "", "missing field `type`"},
      {"timeout -1", R"({"type":"stdio","command":"x","timeout":-1})", "", "invalid value: integer `-1`, expected u64"},
      {"timeout 30.5", R"({"type":"http","url":"u","timeout":30.5})", "",
       "invalid type: floating point `30.5`, expected u64"},
      {"timeout 3e1", R"({"type":"http","url":"u","timeout":3e1})", "",
       "invalid type: floating point `30.0`, expected u64"},
      {"timeout as text", R"({"type":"stdio","command":"x","timeout":"30"})", "",
       "invalid type: string \"30\", expected u64"},
      {"callback_port 65536", R"({"type":"http","url":"u","auth":{"type":"oauth","callback_port":65536}})", "",
       "invalid value: integer `65536`, expected u16"},
      {"callback_port -1", R"({"type":"http","url":"u","auth":{"type":"oauth","callback_port":-1}})", "",
       "invalid value: integer `-1`, expected u16"},
      {"optional as text", R"({"type":"http","url":"u","auth":{"type":"oauth","optional":"true"}})", "",
       "invalid type: string \"true\", expected a boolean"},
      {"optional null", R"({"type":"http","url":"u","auth":{"type":"oauth","optional":null}})", "",
       "invalid type: null, expected a boolean"},
      {"a number in env", R"({"type":"stdio","command":"x","env":{"A":1}})", "",
       "invalid type: integer `1`, expected a string"},
      {"null env", R"({"type":"stdio","command":"x","env":null})", "", "invalid type: null, expected a map"},
      {"headers as a list", R"({"type":"http","url":"u","headers":[]})", "",
       "invalid type: sequence, expected a map"},
      {"null args", R"({"type":"stdio","command":"x","args":null})", "", "invalid type: null, expected a sequence"},
      {"a number in args", R"({"type":"stdio","command":"x","args":["a",1]})", "",
       "invalid type: integer `1`, expected a string"},
      {"null command", R"({"type":"stdio","command":null})", "", "invalid type: null, expected a string"},
      {"a number as cwd", R"({"type":"stdio","command":"x","cwd":1})", "",
       "invalid type: integer `1`, expected a string"},
      {"a text", R"("stdio")", "", "invalid type: string \"stdio\", expected internally tagged enum ServerSpec"},
      {"null", "null", "", "invalid type: null, expected internally tagged enum ServerSpec"},
      {"a stdio array without command", R"(["stdio"])", "",
       "invalid length 0, expected struct variant ServerSpec::Stdio with 5 elements"},
      {"an http array without url", R"(["http"])", "",
       "invalid length 0, expected struct variant ServerSpec::Http with 4 elements"},
      {"a bearer array without variable", R"(["http","u",{},["bearer"]])", "",
       "invalid length 0, expected struct variant AuthSpec::Bearer with 1 element"},
      {"a stdio array too long", R"(["stdio","x",[],{},null,1,2])", "",
       "invalid length 6, expected 5 elements in sequence"},
      {"a bearer array too long", R"(["http","u",{},["bearer","T","U"]])", "",
       "invalid length 2, expected 1 element in sequence"},
  };
  // Lengths in the array faults count the elements after the tag. The stdio array that is too long
  // has seven elements, so the message says 6 against the 5 fields, and a bare stdio tag reports
  // 0. An empty array has no tag at all and so reports the missing type instead of a length. The
  // flag text_only is set on just the two rows that repeat a member; a repeated name inside env is
  // no fault, as the forms above show.
  expect_toolkit_reads<ServerSpec>(cases);
}

// A positive timeout is taken as whole seconds, and 0, null or no timeout all give the default of
// 600 seconds. So 0 means neither no waiting nor waiting without end. Reading keeps a 0 as it is,
// as the full oauth row above writes it back, so the default comes from server_timeout_seconds and
// not from the reader.
TEST(ServerSpecRecord, ToolCallTimeAllowance) {
  // The rows carry no label, as the server text itself is short enough to identify a failing one.
  struct Case {
    std::string_view server;
    // Held as a duration rather than a bare number, so the unit is part of the comparison and a
    // result in milliseconds would not pass by having the same count.
    std::chrono::seconds allowed;
  };
  // Both server types go through the same four situations, because each variant holds its own
  // timeout field and a change to one could miss the other. The last row, with 1 second, shows
  // that small values are not raised to some minimum.
  const Case cases[] = {
      {R"({"type":"stdio","command":"x","timeout":30})", std::chrono::seconds(30)},
      {R"({"type":"stdio","command":"x","timeout":0})", std::chrono::seconds(600)},
      {R"({"type":"stdio","command":"x","timeout":null})", std::chrono::seconds(600)},
      {R"({"type":"stdio","command":"x"})", std::chrono::seconds(600)},
      {R"({"type":"http","url":"u","timeout":30})", std::chrono::seconds(30)},
      {R"({"type":"http","url":"u","timeout":0})", std::chrono::seconds(600)},
      {R"({"type":"http","url":"u","timeout":null})", std::chrono::seconds(600)},
      {R"({"type":"http","url":"u"})", std::chrono::seconds(600)},
      {R"({"type":"http","url":"u","timeout":1})", std::chrono::seconds(1)},
  };
  for (const Case& c : cases) {
    // Starting from JSON text instead of a built record lets the rows tell a null timeout from a
    // missing one, a difference that is gone once the record is read.
    const auto server = read_server_spec_json(c.server);
    // The assertion ends the whole test on the first text that does not read, since the next line
    // dereferences the result and needs a value there.
    ASSERT_TRUE(server.ok()) << server.error().message();
    // An expectation, not an assertion, so one wrong allowance does not hide the rows after it.
    EXPECT_EQ(server_timeout_seconds(*server), c.allowed) << c.server;
  }
}

}  // namespace
}  // namespace zelto::plugins
