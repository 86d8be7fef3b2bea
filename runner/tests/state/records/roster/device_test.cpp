// Devices and plugin statuses: their text forms and readers, the plugin
// state rule and the comparison that leaves `updated_at` out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/plugin_state.hpp"
#include "runner/tests/support/roster_printers.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

// The shortest text a device is written as: `plugins` is left out when the list is empty, while
// `updated_at` is always there.
constexpr std::string_view plain_device =
    R"({"id":"dev-1","name":"Studio","model":"x86_64","os":"linux","os_version":"6.1","box_pubkey":"key-1",)"
    R"("updated_at":1700000000})";

// The comparison test at the end builds on these details: there are two plugins, the first is not
// `ready`, and the second has a `source`. Changing them here could turn one of its edits into no
// change at all. The negative time shows that `updated_at` is signed.
constexpr std::string_view device_with_plugins =
    R"({"id":"dev-1","name":"Studio","model":"x86_64","os":"linux","os_version":"6.1","box_pubkey":"key-1",)"
    R"("plugins":[{"id":"gh","name":"GitHub","description":"Issues","version":"1.2","icon":"github",)"
    R"("state":"needs_auth","detail":"Sign in"},{"id":"fs","name":"Files","description":"","version":"",)"
    R"("icon":"terminal","state":"ready","detail":"Ready","source":"mcp.json"}],"updated_at":-5})";

// The first six members are required; `plugins` and `updated_at` may be absent and become an empty
// list and 0. Null is not accepted in place of either.
TEST(DeviceRecord, Reading) {
  // `updated_at` must be written as an integer: 1700000000.0 and 1.7e9 are refused as floating
  // point although their values are whole. The lowest 64-bit value reads and writes unchanged,
  // while 9223372036854775808, one past the highest, is an invalid value and not an invalid type.
  // An empty `plugins` list is accepted but not written back. In array form six elements are
  // enough, since the last two have defaults, and a plugin inside may itself be an array.
  const TextCase cases[] = {
      {"no plugins", plain_device, plain_device},
      {"plugins", device_with_plugins, device_with_plugins},
      {"no updated_at", R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k"})",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":0})"},
      {"updated_at 0", R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":0})",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":0})"},
      {"empty plugins not written back",
       R"({"plugins":[],"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":-5})",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":-5})"},
      {"the widest times",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":-9223372036854775808})",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":-9223372036854775808})"},
      {"unknown members skipped",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","status":"online","last_seen":1})",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":0})"},
      {"array of six strings", R"(["d","n","m","o","v","k"])",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":0})"},
      {"array of eight", R"(["d","n","m","o","v","k",[["p","P","","","","ready"]],7])",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","plugins":[{"id":"p","name":"P",)"
       R"("description":"","version":"","icon":"","state":"ready","detail":""}],"updated_at":7})"},

      {"float updated_at",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":1700000000.0})", "",
       "invalid type: floating point `1700000000.0`, expected i64"},
      {"exponent updated_at",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":1.7e9})", "", "",
       "floating point"},
      {"updated_at past i64",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":9223372036854775808})",
       "", "invalid value: integer `9223372036854775808`, expected i64"},
      {"null updated_at",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","updated_at":null})", "", "",
       "null"},
      {"null plugins", R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","plugins":null})",
       "", "invalid type: null, expected a sequence"},
      {"a plugin without state",
       R"({"id":"d","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k","plugins":[{"id":"p","name":"P"}]})",
       "", "", "`state`"},
      {"no name", R"({"id":"d","model":"m","os":"o","os_version":"v","box_pubkey":"k"})", "", "missing field `name`"},
      {"no os and no box_pubkey", R"({"id":"d","name":"n","model":"m","os_version":"v"})", "", "", "`os`"},
      {"id twice", R"({"id":"d","id":"e","name":"n","model":"m","os":"o","os_version":"v","box_pubkey":"k"})", "",
       "duplicate field `id`"},
      {"array of five strings", R"(["d","n","m","o","v"])", "",
       "invalid length 5, expected struct Device with 8 elements"},
      {"array of nine", R"(["d","n","m","o","v","k",[],0,0])", "", "trailing characters"},
      {"a text", R"("dev-1")", "", "invalid type: string \"dev-1\", expected struct Device"},
  };
  // Faults inside a plugin surface through the device reader, so a plugin without `state` fails
  // the whole device.
  testing::expect_text_reads<Device>(&read_device_json, &device_json, cases);
}

// The shared result of several rows: the three optional texts default to empty but are still
// written, and `source` alone disappears when it has no value.
constexpr std::string_view bare_status =
    R"({"id":"p","name":"P","description":"","version":"","icon":"","state":"ready","detail":""})";

// A status needs id, name and state. The state is kept as plain text, so `broken` passes through
// although the state rule further down does not produce it.
TEST(PluginStatusRecord, Reading) {
  // Arrays of two, three, four and five elements all report length 5. Description, version and
  // icon at indexes 2 to 4 have defaults, so the first gap that matters is `state` at index 5. An
  // array of one stops earlier, at the required `name`, and reports length 1. Six elements are
  // enough because detail and source may be missing.
  const TextCase cases[] = {
      {"only id, name and state", R"({"state":"ready","name":"P","id":"p"})", bare_status},
      {"null source", R"({"id":"p","name":"P","state":"ready","source":null})", bare_status},
      {"any state and detail", R"({"id":"p","name":"P","state":"broken","detail":"?","source":"market"})",
       R"({"id":"p","name":"P","description":"","version":"","icon":"","state":"broken","detail":"?",)"
       R"("source":"market"})"},
      {"array of six ending ready", R"(["p","P","","","","ready"])", bare_status},
      {"array of eight",
       R"(["fs","Files","Local files","1.0","terminal","needs_setup","Needs ROOT","mcp.json"])",
       R"({"id":"fs","name":"Files","description":"Local files","version":"1.0","icon":"terminal",)"
       R"("state":"needs_setup","detail":"Needs ROOT","source":"mcp.json"})"},

      {"no state", R"({"id":"p","name":"P"})", "", "missing field `state`"},
      {"null description", R"({"id":"p","name":"P","description":null,"state":"ready"})", "", "", "null"},
      {"array of five", R"(["p","P","","",""])", "", "invalid length 5, expected struct PluginStatus with 8 elements"},
      {"array of four", R"(["p","P","",""])", "", "", "length 5,"},
      {"array of three", R"(["p","P",""])", "", "", "length 5,"},
      {"array of two", R"(["p","P"])", "", "", "length 5,"},
      {"array of one", R"(["p"])", "", "", "length 1,"},
      {"array of nine", R"(["p","P","","","","ready","","mcp.json",0])", "", "trailing characters"},
      {"a text", R"("p")", "", "invalid type: string \"p\", expected struct PluginStatus"},
  };
  testing::expect_text_reads<PluginStatus>(&deserialize_plugin_status, &plugin_status_json, cases);
}

TEST(PluginStatusRecord, StatusListOfADevice) {
  // Array and object forms may be mixed within one list, since each element is read on its own.
  auto list = read_plugin_status_list_json(R"([["a","A","","","","ready"],{"id":"b","name":"B","state":"x"}])");
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, "b");
  // One faulty element fails the list, unlike the lenient review rules, where such elements are
  // skipped. The second element lacks both name and state, and the third is not a status at all;
  // the first fault met, the missing `name`, is the one reported.
  auto bad = read_plugin_status_list_json(R"([{"id":"a","name":"A","state":"ready"},{"id":"b"},7])");
  ASSERT_FALSE(bad.ok());
  // The position is stripped so that the check rests on the wording alone.
  EXPECT_EQ(testing::fault_without_position(bad.error()), "missing field `name`");
  EXPECT_FALSE(read_plugin_status_list_json("null").ok());
}

TEST(PluginStatusRecord, ValueFormListsMembersByName) {
  // The positions follow the compact text: id, name, description, version, icon, state, detail,
  // source.
  const PluginStatus status{"fs", "Files", "Local files", "1.0", "terminal", "ready", "Ready", "mcp.json"};
  const std::string compact = plugin_status_json(status);
  EXPECT_EQ(compact,
            R"({"id":"fs","name":"Files","description":"Local files","version":"1.0","icon":"terminal",)"
            R"("state":"ready","detail":"Ready","source":"mcp.json"})");
  // The value form sorts members by name, which puts `description` first and moves `source`
  // between `name` and `state`.
  const std::string value = json::write_compact(write_plugin_status_value(status));
  EXPECT_EQ(value, R"({"description":"Local files","detail":"Ready","icon":"terminal","id":"fs","name":"Files",)"
                   R"("source":"mcp.json","state":"ready","version":"1.0"})");
  // Both member orders must read back to the same status, so either text can be handed to the
  // reader.
  EXPECT_EQ(deserialize_plugin_status(value).value(), status);
  EXPECT_EQ(deserialize_plugin_status(compact).value(), status);
  // Without a source the value form leaves the member out and does not hold a null, in step with
  // the compact text.
  PluginStatus without_source = status;
  without_source.source.reset();
  EXPECT_EQ(json::write_compact(write_plugin_status_value(without_source)),
            R"({"description":"Local files","detail":"Ready","icon":"terminal","id":"fs","name":"Files",)"
            R"("state":"ready","version":"1.0"})");
}

// The rule looks at missing variables first, then at servers that still need a sign-in, and
// otherwise gives ready. Its result pairs the state with the detail text shown beside it.
TEST(PluginStateRule, StateAndDetail) {
  // `missing` holds variable names in manifest order. Each server pairs its name with a flag that
  // is true while a sign-in is still needed.
  struct Case {
    std::string_view name;
    std::vector<std::string> missing;
    std::vector<ServerSignIn> servers;
    PluginState expected;
  };
  // Missing variables win over sign-ins and are joined in the order given, not sorted. The short
  // detail `Sign in` is used when there is one server in total; with two, even if just one needs
  // it, the server is named. Among several the lowest name by bytes is chosen, and upper case
  // sorts before lower case: `Zed` starts with 0x5A and `api` with 0x61, so `Zed` comes first.
  const Case cases[] = {
      {"nothing missing, no servers", {}, {}, {"ready", "Ready"}},
      {"signed in", {}, {{"api", false}, {"web", false}}, {"ready", "Ready"}},
      {"two variables missing", {"A", "B"}, {}, {"needs_setup", "Needs A, B"}},
      {"variables before sign-ins", {"TOKEN"}, {{"api", true}}, {"needs_setup", "Needs TOKEN"}},
      {"manifest order kept", {"b", "A", "c"}, {{"x", true}, {"y", true}}, {"needs_setup", "Needs b, A, c"}},
      {"the one server", {}, {{"api", true}}, {"needs_auth", "Sign in"}},
      {"one of several", {}, {{"web", false}, {"mail", true}}, {"needs_auth", "Sign in to mail"}},
      {"first by name bytes", {}, {{"web", true}, {"beta", false}, {"api", true}, {"Zed", true}},
       {"needs_auth", "Sign in to Zed"}},
      {"lower case after upper", {}, {{"calendar", true}, {"Calendar", true}, {"a", false}},
       {"needs_auth", "Sign in to Calendar"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin_state(c.missing, c.servers), c.expected);
  }
  // The table spells the states out as literals; these checks tie the named constants to the same
  // spelling.
  EXPECT_EQ(plugin_needs_setup, "needs_setup");
  EXPECT_EQ(plugin_needs_auth, "needs_auth");
  EXPECT_EQ(plugin_ready, "ready");
}

// Two devices count as the same when all but `updated_at` agree, so a device that reports again
// with just a newer time is still found in the list.
TEST(ContainsSameDevice, LeavesOnlyUpdatedAtOut) {
  // The two devices differ in their plugins and time alone: id, name, model and the rest are
  // equal. A comparison by id would confuse them.
  const Device kept = read_device_json(device_with_plugins).value();
  const Device other = read_device_json(plain_device).value();
  // Each row edits a copy of `kept`. The lambdas capture nothing, so they convert to plain
  // function pointers.
  struct Case {
    std::string_view name;
    void (*change)(Device&);
    bool same;
  };
  // Plugins are compared as an ordered list with all their members: one changed state, one cleared
  // source, an extra copy or a swap is enough to make the device different.
  const Case cases[] = {
      {"identical", [](Device&) {}, true},
      {"another time", [](Device& d) { d.updated_at = 1800000000; }, true},
      {"another name", [](Device& d) { d.name = "Laptop"; }, false},
      {"another id", [](Device& d) { d.id = "dev-2"; }, false},
      {"another model", [](Device& d) { d.model = "arm64"; }, false},
      {"another os", [](Device& d) { d.os = "macos"; }, false},
      {"another os version", [](Device& d) { d.os_version = "6.2"; }, false},
      {"another box key", [](Device& d) { d.box_pubkey = "key-2"; }, false},
      {"one plugin's state", [](Device& d) { d.plugins[0].state = "ready"; }, false},
      {"one plugin's source", [](Device& d) { d.plugins[1].source.reset(); }, false},
      {"a plugin fewer", [](Device& d) { d.plugins.pop_back(); }, false},
      {"a plugin more", [](Device& d) { d.plugins.push_back(d.plugins[0]); }, false},
      {"plugins swapped", [](Device& d) { std::swap(d.plugins[0], d.plugins[1]); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each row keeps one edit from leaking into the next.
    Device received = kept;
    c.change(received);
    // The match stands second, so the search has to go on past a device that does not match.
    const std::vector<Device> list = {other, kept};
    EXPECT_EQ(contains_same_device(list, received), c.same);
    // With `kept` out of the list no row may match, not even the unedited one, because `other` has
    // no plugins.
    EXPECT_EQ(contains_same_device(std::vector<Device>{other}, received), false);
  }
  EXPECT_FALSE(contains_same_device({}, kept));
}

}  // namespace
}  // namespace zelto::roster
