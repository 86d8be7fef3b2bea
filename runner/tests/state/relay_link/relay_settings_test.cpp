/*
 * Checks how the relay address is chosen, saved and announced, and how a LAN address is picked for
 * the dev relay address. Tests that need an app put variables, settings, the machine record or
 * link state into an AppFixture, call one function, and compare its result with the saved file,
 * the events taken and whether sync was woken. An address that is set passes through the settings
 * record and its file before the link state is cleared, so a failed write must leave both as they
 * were. The address choice itself is tested on plain interface lists without an app.
 */
#include "runner/src/state/relay_link/relay_settings.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/app/lan_address.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::relay_link {
namespace {

using testing::AppFixture;

constexpr app::Ipv4Address lan{{10, 0, 0, 5}};

// The order is the variable, the setting, the machine record, the dev address and then the
// default; the first that gives a value wins. With dev "1" and a default both present, the dev
// address is returned.
TEST(RelayUrl, PrecedenceOverEnvironmentSettingsMachineRecordAndDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> relay_variable;
    std::optional<std::string> setting;
    std::optional<std::string> machine_url;
    std::optional<std::string> dev;
    std::optional<std::string> default_url;
    bool has_lan = true;
    std::optional<std::string> expected;
  };
  // The variable, the setting and the default lose outer spaces and trailing slashes, but the
  // machine record's address is returned exactly as stored. A variable of "/" strips to nothing
  // and still counts as given, so it comes back raw, while a blank one gives way to the setting
  // and comes back raw only when nothing else is set. Dev is off for "0" and the empty text, yet
  // "00" turns it on.
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, {}, true, std::nullopt},
      {"variable trimmed and stripped", "  https://r.test///", "https://s.test", {}, {}, {}, true, "https://r.test"},
      {"slash only: setting not read, raw variable", "/", "https://s.test", {}, {}, {}, true, "/"},
      {"blank variable: the setting", "   ", " https://s.test/ ", {}, {}, {}, true, "https://s.test"},
      {"blank variable, nothing else: raw", "   ", {}, {}, {}, {}, true, "   "},
      {"empty variable is unset", "", {}, "https://m.test/", {}, {}, true, "https://m.test/"},
      {"invalid UTF-8 variable is unset", "\xff", {}, {}, {}, {}, true, std::nullopt},
      {"setting over machine record", {}, "https://s.test", "https://m.test", {}, {}, true, "https://s.test"},
      {"machine record as stored", {}, {}, " https://m.test/ ", "1", {}, true, " https://m.test/ "},
      {"dev 1", {}, {}, {}, "1", "https://d.test", true, "http://10.0.0.5:8787"},
      {"dev 00", {}, {}, {}, "00", {}, true, "http://10.0.0.5:8787"},
      {"dev without LAN address", {}, {}, {}, "1", {}, false, "http://127.0.0.1:8787"},
      {"dev 0 is off", {}, {}, {}, "0", " https://d.test/ ", true, "https://d.test"},
      {"dev empty is off", {}, {}, {}, "", {}, true, std::nullopt},
      {"default blank", {}, {}, {}, {}, "  ", true, std::nullopt},
  };
  // One fixture serves every row, so each pass must set all the inputs again, including the unset
  // ones, or a value from the row before would decide the result.
  AppFixture f;
  for (const auto& c : cases) {
    f.set_variable(relay_url_variable, c.relay_variable);
    f.set_variable(dev_variable, c.dev);
    f.set_variable(default_relay_url_variable, c.default_url);
    f.set_lan_address(c.has_lan ? std::optional(lan) : std::nullopt);
    // Stored directly, because set_relay_url would trim the text first and the row with spaces and
    // a slash would no longer test the trimming done on reading.
    f.app().roster.settings.with_lock([&](roster::Settings& s) { s.relay_url = c.setting; });
    f.app().identity.machine.with_lock([&](auto& m) {
      // Removes the record of the row before, so a row without a machine address runs with no
      // machine record.
      m.reset();
      if (c.machine_url) {
        m = AppFixture::sample_machine_record();
        m->relay_url = c.machine_url;
      }
    });
    EXPECT_EQ(relay_url(f.app()), c.expected) << c.name;
  }
}

TEST(RelayUrl, SetRelayUrlWritesTheSettingsFileExactly) {
  struct Case {
    std::optional<std::string_view> url;
    std::optional<std::string> stored;
    const char* file;
  };
  // A blank address and no address both clear the setting, and the key stays in the file as null.
  const Case cases[] = {
      {"https://r.test/", "https://r.test", "{\n  \"relay_url\": \"https://r.test\"\n}"},
      {"   ", std::nullopt, "{\n  \"relay_url\": null\n}"},
      {std::nullopt, std::nullopt, "{\n  \"relay_url\": null\n}"},
  };
  for (const auto& c : cases) {
    AppFixture f;
    ASSERT_TRUE(set_relay_url(f.app(), c.url).ok());
    EXPECT_EQ(f.app().roster.settings.copy().relay_url, c.stored);
    EXPECT_EQ(testing::read_file(data_folder::settings_json_path(f.home())), c.file);
    // Mode 0600 lets only the file's owner read and write it.
    EXPECT_EQ(testing::file_mode(data_folder::settings_json_path(f.home())), 0600u);
  }
}

TEST(RelayUrl, SetRelayUrlAnnouncesOnlyAClearedErrorOrUpdateFlagButAlwaysWakes) {
  struct Case {
    bool error;
    bool update_required;
    bool announced;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
    AppFixture f;
    // Puts the link into the state that a successful change of address has to clear.
    if (c.error) f.app().relay_link.error.with_lock([](auto& e) { e = roster::RelayError{"down", false}; });
    f.app().relay_link.update_required = c.update_required;
    // The ASSERT inside the lambda returns from the lambda only, so the checks below still run
    // after a failure.
    EXPECT_TRUE(f.wakes_sync([&] { ASSERT_TRUE(set_relay_url(f.app(), "https://r.test").ok()); }));
    const auto events = f.take_events();
    if (c.announced) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0],
                R"({"event":"relay.status","data":{"connected":false,"url":"https://r.test","update_required":false,"error":null}})");
    } else {
      EXPECT_TRUE(events.empty());
    }
    // The token is forgotten once in each case, including the one where no event is sent.
    EXPECT_EQ(f.relay().token_forgets.load(), 1);
    EXPECT_FALSE(f.app().relay_link.error.copy().has_value());
    EXPECT_FALSE(f.app().relay_link.update_required.load());
  }
}

TEST(RelayUrl, AFailedSettingsWriteKeepsThePreviousUrlAndAnnouncesNothing) {
  AppFixture f;
  ASSERT_TRUE(set_relay_url(f.app(), "https://old.test").ok());
  // A directory under the settings file's name makes the next write fail. The first address had to
  // be saved before this.
  std::filesystem::remove(data_folder::settings_json_path(f.home()));
  std::filesystem::create_directory(data_folder::settings_json_path(f.home()));
  // Set after the first address was saved, since a successful change would have cleared it. That
  // it is still there at the end shows that a failed write does not touch the link state.
  f.app().relay_link.error.with_lock([](auto& e) { e = roster::RelayError{"down", false}; });
  EXPECT_FALSE(f.wakes_sync([&] { EXPECT_FALSE(set_relay_url(f.app(), "https://new.test").ok()); }));
  EXPECT_EQ(f.app().roster.settings.copy().relay_url, "https://old.test");
  EXPECT_TRUE(f.take_events().empty());
  EXPECT_TRUE(f.app().relay_link.error.copy().has_value());
}

TEST(RelayUrl, SetRelayStatusAnnouncesOnlyAChange) {
  AppFixture f;
  f.give_machine_record();
  // The record must have been given first, because the lambda dereferences it.
  f.app().identity.machine.with_lock([](auto& m) { m->relay_url = "https://m.test"; });
  f.app().relay_link.connected = true;
  const roster::RelayError down{"down", false};
  // Of these five calls the second and the last repeat the current status, so three events remain.
  // A change of the unknown_machine flag alone, with the same message, counts as a change.
  set_relay_status(f.app(), down);
  set_relay_status(f.app(), down);
  set_relay_status(f.app(), roster::RelayError{"down", true});
  set_relay_status(f.app(), std::nullopt);
  set_relay_status(f.app(), std::nullopt);
  const auto events = f.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0],
            R"({"event":"relay.status","data":{"connected":true,"url":"https://m.test","update_required":false,"error":{"message":"down","unknown_machine":false}}})");
  EXPECT_NE(events[1].find(R"("unknown_machine":true)"), std::string::npos);
  EXPECT_NE(events[2].find(R"("error":null)"), std::string::npos);
}

TEST(LanAddress, ChoosesPrivateAddressesOfRealInterfacesFirst) {
  using Interfaces = std::vector<app::InterfaceAddress>;
  struct Case {
    const char* name;
    Interfaces interfaces;
    std::optional<app::Ipv4Address> fallback;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"docker dropped, smaller private wins",
       {{"Ethernet", {{192, 168, 1, 20}}}, {"vEthernet", {{10, 0, 0, 5}}}, {"docker0", {{172, 20, 0, 1}}}},
       std::nullopt,
       "10.0.0.5"},
      {"public only", {{"Wi-Fi", {{203, 0, 113, 7}}}}, std::nullopt, "203.0.113.7"},
      {"private over public", {{"eth0", {{8, 8, 4, 4}}}, {"eth1", {{172, 31, 255, 1}}}}, std::nullopt, "172.31.255.1"},
      {"172.32 is public", {{"eth0", {{172, 32, 0, 1}}}, {"eth1", {{203, 0, 113, 7}}}}, std::nullopt, "172.32.0.1"},
      {"loopback, link-local, unspecified, tunnels",
       {{"lo", {{127, 0, 0, 1}}}, {"eth0", {{169, 254, 3, 4}}}, {"eth1", {{0, 0, 0, 0}}}, {"WG0", {{10, 1, 1, 1}}},
        {"utun3", {{10, 2, 2, 2}}}, {"ZT1", {{10, 3, 3, 3}}}},
       app::Ipv4Address{{192, 168, 7, 7}},
       "192.168.7.7"},
      {"bridges of containers stay", {{"br-1234", {{172, 18, 0, 1}}}, {"virbr0", {{192, 168, 122, 1}}}}, std::nullopt,
       "172.18.0.1"},
      {"fallback loopback refused", {}, app::Ipv4Address{{127, 0, 1, 1}}, std::nullopt},
      {"fallback unspecified refused", {}, app::Ipv4Address{{0, 0, 0, 0}}, std::nullopt},
      {"nothing at all", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = app::choose_lan_address(c.interfaces, [&] { return c.fallback; });
    EXPECT_EQ(chosen ? std::optional(chosen->text()) : std::nullopt, c.expected) << c.name;
  }
}

TEST(LanAddress, DevRelayUrlUsesTheChosenAddress) {
  AppFixture f;
  f.set_variable(dev_variable, "1");
  f.set_lan_address(app::choose_lan_address(
      {{"Ethernet", {{192, 168, 1, 20}}}, {"vEthernet", {{10, 0, 0, 5}}}, {"docker0", {{172, 20, 0, 1}}}}, {}));
  // Calls the dev step directly, so the sources that come before it in relay_url play no part.
  EXPECT_EQ(derive_dev_relay_url(f.app()), "http://10.0.0.5:8787");
}

}  // namespace
}  // namespace zelto::relay_link
