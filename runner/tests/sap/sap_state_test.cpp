// The SAP state of a data folder: loading, saving, the registry and the
// small operations on the stored records.
#include "runner/src/sap/sap_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>
#include <fmt/format.h>

#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/sap/gateway_url.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/state/sap/sap_states.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::sap {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Exercises the stored SAP records on their way from disk to memory and back. Tests built on
// StateFixture load a state from a temporary folder, change its records inside with_lock or
// through an operation, and save or load again to see what reached state.json. The SapStates tests
// put a registry in front of that load, so that one folder yields one shared state. The last tests
// go through an App, where the gateway URL comes from a variable or from the caller.
constexpr std::string_view org_text =
    R"({"organization":{"id":"o1","name":"Acme"},"connections":[)"
    R"({"id":"s1","customer":"c","sid":"S","host":"h","address":"a","sysnr":"00","client":"1","lang":"EN","connected":false},)"
    R"({"id":"s2","customer":"c","sid":"S","host":"h","address":"a","sysnr":"00","client":"1","lang":"EN","connected":false,"organizationId":"o2"}]})";

// The folder is declared first because home is computed from its path. Nothing here creates home,
// so a test can tell whether loading did.
struct StateFixture {
  TempFolder folder;
  fs::path home = folder.path() / "home";
  testing::ManualClock clock;
  // The key path lies beside home, not inside it, and is the same on each call, so a second load
  // finds the key of the first.
  secrets::DataProtector protector() const { return secrets::DataProtector(folder.path() / "key" / "k"); }
  Result<std::shared_ptr<SapState>> load() {
    return load_sap_stored_state(home, "https://g.test", protector(), clock);
  }
  std::shared_ptr<SapState> loaded() {
    auto state = load();
    EXPECT_TRUE(state.ok()) << state.error().message();
    return *state;
  }
  // Loading creates no folders, so the sap directory is made here. The relative path has to name
  // the same place as home.
  void write_state(std::string_view text) {
    fs::create_directories(home / "sap");
    folder.write("home/sap/state.json", text);
  }
};

Connection state_connection(std::string id, std::string organization = "") {
  Connection c;
  c.id = std::move(id);
  c.organization_id = std::move(organization);
  return c;
}

TEST(SapStateLoad, MissingFolderIsEmptyAndCreatesNothing) {
  StateFixture f;
  const auto state = f.loaded();
  // The lambda returns a copy, so the comparison runs after the lock is released.
  EXPECT_EQ(state->stored.with_lock([](const Stored& s) { return s; }), Stored{});
  EXPECT_FALSE(fs::exists(f.home));
  EXPECT_EQ(state->sap_dir, f.home / "sap");
  EXPECT_EQ(state->gateway_url, "https://g.test");
}

// In org_text the connection s1 has no organizationId and takes "o1" from the stored organization,
// while s2 names "o2" and keeps it.
TEST(SapStateLoad, OrganizationFillsEmptyConnectionOrganizations) {
  StateFixture f;
  f.write_state(org_text);
  const auto state = f.loaded();
  const Stored stored = state->stored.with_lock([](const Stored& s) { return s; });
  EXPECT_EQ(stored.connections.at(0).organization_id, "o1");
  EXPECT_EQ(stored.connections.at(1).organization_id, "o2");
  // Filling in the organization changes memory only: the file keeps its exact bytes until
  // something saves.
  EXPECT_EQ(testing::read_file(f.home / "sap" / "state.json"), org_text);
  ASSERT_TRUE(save_sap_state(*state).ok());
  // The saved file is compared as parsed records, so key order and spacing do not matter here.
  EXPECT_EQ(read_stored_json(testing::read_file(f.home / "sap" / "state.json")).value(), stored);
}

// A file that exists but is empty is an error, unlike a missing one, which loads as an empty
// state. In "{}" the missing field is reported at column 2, the closing brace.
TEST(SapStateLoad, DamagedFileIsTheReadersError) {
  StateFixture f;
  f.write_state("");
  EXPECT_EQ(f.load().error().message(), "EOF while parsing a value at line 1 column 1");
  f.write_state("{}");
  EXPECT_EQ(f.load().error().message(), "missing field `connections` at line 1 column 2");
}

TEST(SapStateSave, ModesAndNoTemporaryLeft) {
  StateFixture f;
  const auto state = f.loaded();
  state->stored.with_lock([](Stored& s) { s.email = "a@b.c"; });
  ASSERT_TRUE(save_sap_state(*state).ok());
  // Only the owner may enter the directory or read the file. The listing below must then hold
  // state.json alone, which a leftover temporary file would break.
  EXPECT_EQ(testing::file_mode(f.home / "sap"), 0700u);
  EXPECT_EQ(testing::file_mode(f.home / "sap" / "state.json"), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.home / "sap")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"state.json"});
  EXPECT_EQ(f.loaded()->stored.with_lock([](const Stored& s) { return s.email; }), "a@b.c");
}

TEST(SapStateSave, FailedSaveKeepsTheChangeForTheNextOne) {
  StateFixture f;
  const auto state = f.loaded();
  // A directory with another one inside it occupies the file's place, so the save cannot put its
  // file there.
  fs::create_directories(f.home / "sap" / "state.json" / "inside");
  state->stored.with_lock([](Stored& s) { s.machine_id = "m1"; });
  EXPECT_FALSE(save_sap_state(*state).ok());
  // A failed save does not roll the records back. Once the way is clear, the next save writes the
  // change that is still in memory.
  EXPECT_EQ(state->stored.with_lock([](const Stored& s) { return s.machine_id; }), "m1");
  fs::remove_all(f.home / "sap" / "state.json");
  ASSERT_TRUE(save_sap_state(*state).ok());
  EXPECT_EQ(f.loaded()->stored.with_lock([](const Stored& s) { return s.machine_id; }), "m1");
}

// Eight threads add ten connections each under distinct ids, "t0-0" to "t7-9", so no upsert
// replaces another and 80 records must remain.
TEST(SapStateSave, ConcurrentSavesLeaveTheFinalState) {
  StateFixture f;
  const auto state = f.loaded();
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(upsert_connection(*state, state_connection(fmt::format("t{}-{}", t, i))).ok());
      }
    });
  }
  for (auto& w : writers) w.join();
  const Stored final_state = state->stored.with_lock([](const Stored& s) { return s; });
  EXPECT_EQ(final_state.connections.size(), 80u);
  // The file has to match the last state in memory. If a save holding an older copy finished last,
  // the file would lack some of the 80 connections.
  EXPECT_EQ(read_stored_json(testing::read_file(f.home / "sap" / "state.json")).value(), final_state);
}

// Storing a bridge equal to the present one keeps bridge_paired; storing a different one clears
// it.
TEST(SapStateOperations, StoreBridgeRecord) {
  StateFixture f;
  const auto state = f.loaded();
  const Bridge bridge{"https://relay.test", "sig", "box"};
  ASSERT_TRUE(store_bridge_record(*state, bridge).ok());
  // This sets the flag in memory only. The fresh load below still sees it, because storing the
  // unchanged bridge saves the whole state.
  state->stored.with_lock([](Stored& s) { s.bridge_paired = true; });
  ASSERT_TRUE(store_bridge_record(*state, bridge).ok());
  EXPECT_TRUE(state->stored.with_lock([](const Stored& s) { return s.bridge_paired; }));
  EXPECT_TRUE(f.loaded()->stored.with_lock([](const Stored& s) { return s.bridge_paired; }));
  // A difference in the last field alone is enough to count as another bridge.
  ASSERT_TRUE(store_bridge_record(*state, Bridge{"https://relay.test", "sig", "other"}).ok());
  EXPECT_FALSE(state->stored.with_lock([](const Stored& s) { return s.bridge_paired; }));
}

// From a, x, b, a the upsert of "a" drops both old copies and appends the new one, giving x, b, a.
// The remaining records keep their order.
TEST(SapStateOperations, UpsertReplacesEveryCopy) {
  StateFixture f;
  const auto state = f.loaded();
  state->stored.with_lock([](Stored& s) {
    s.connections = {state_connection("a"), state_connection("x"), state_connection("b"), state_connection("a")};
  });
  Connection fresh = state_connection("a");
  fresh.host = "new";
  ASSERT_TRUE(upsert_connection(*state, fresh).ok());
  const Stored stored = state->stored.with_lock([](const Stored& s) { return s; });
  ASSERT_EQ(stored.connections.size(), 3u);
  EXPECT_EQ(stored.connections[0].id, "x");
  EXPECT_EQ(stored.connections[1].id, "b");
  EXPECT_EQ(stored.connections[2].host, "new");
}

// Each organization passed in gets a key even when it has no connections, but an empty or absent
// second one adds none.
TEST(SapStateOperations, GroupConnectionIds) {
  StateFixture f;
  const auto state = f.loaded();
  using Groups = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(group_connection_ids_by_organization(*state, "a", "b"), (Groups{{"a", {}}, {"b", {}}}));
  EXPECT_EQ(group_connection_ids_by_organization(*state, "a", ""), (Groups{{"a", {}}}));
  // Connection "2" has no organization and is counted under the first argument, "a". Ids within a
  // group keep their stored order, so "c" lists 1 before 4.
  state->stored.with_lock([](Stored& s) {
    s.connections = {state_connection("1", "c"), state_connection("2"), state_connection("3", "b"), state_connection("4", "c")};
  });
  EXPECT_EQ(group_connection_ids_by_organization(*state, "a", std::nullopt),
            (Groups{{"a", {"2"}}, {"b", {"3"}}, {"c", {"1", "4"}}}));
}

// Without an organization the call fails, but a missing machine id is an ordinary result, returned
// as nullopt.
TEST(SapStateOperations, CurrentOrganizationAndMachine) {
  StateFixture f;
  const auto state = f.loaded();
  EXPECT_EQ(current_organization_and_machine(*state).error().message(), "not signed in");
  state->stored.with_lock([](Stored& s) { s.organization = Organization{"o1", "Acme"}; });
  auto current = current_organization_and_machine(*state).value();
  EXPECT_EQ(current.organization_id, "o1");
  EXPECT_EQ(current.machine_id, std::nullopt);
  state->stored.with_lock([](Stored& s) { s.machine_id = "m1"; });
  EXPECT_EQ(current_organization_and_machine(*state).value().machine_id, "m1");
}

TEST(SapStates, OnePerFolderWhateverItsForm) {
  StateFixture f;
  SapStates states;
  std::atomic<int> loads = 0;
  // The loader ignores the path and reads f.home each time, so only the registry's own key for the
  // path decides whether it runs.
  const auto open = [&](const fs::path& path) {
    return states.open(path, [&] {
      ++loads;
      return f.load();
    });
  };
  const auto first = open(f.home).value();
  EXPECT_EQ(open(f.home / "").value(), first);  // a trailing separator
  EXPECT_EQ(open(f.home / ".").value(), first);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(data_folder_key("a//./b/"), "a/b");
  // Doubled separators, "." and a trailing separator are dropped, but ".." stays: if a is a
  // symbolic link, a/../b and b can be different folders.
  EXPECT_EQ(data_folder_key("a/../b"), "a/../b");

  // A new registry is needed because the first already holds this folder. Both threads must
  // succeed with a single load between them, whichever comes first.
  SapStates racing;
  std::atomic<int> racing_loads = 0;
  std::vector<std::thread> openers;
  for (int i = 0; i < 2; ++i) {
    openers.emplace_back([&] {
      EXPECT_TRUE(racing.open(f.home, [&] {
                           ++racing_loads;
                           return f.load();
                         }).ok());
    });
  }
  for (auto& o : openers) o.join();
  EXPECT_EQ(racing_loads, 1);
}

// A failure is not remembered: each open after one runs the loader again, so mending the file is
// enough for the next open to succeed.
TEST(SapStates, FailedLoadRegistersNothing) {
  StateFixture f;
  f.write_state("");
  SapStates states;
  const auto load = [&] { return f.load(); };
  EXPECT_FALSE(states.open(f.home, load).ok());
  EXPECT_FALSE(states.open(f.home, load).ok());
  f.write_state(R"({"connections":[]})");
  EXPECT_TRUE(states.open(f.home, load).ok());
}

// An unset, empty or blank variable gives the built-in URL, and so does one with invalid UTF-8
// such as the byte 0xff. The ideographic space U+3000 counts as blank. Other values are taken as
// they are, with the spaces around them.
TEST(GatewayUrl, ChosenFromTheVariable) {
  const std::string built_in(built_in_gateway_url());
  struct Case {
    std::optional<std::string> variable;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, built_in},
      {"   ", built_in},
      {"\u3000\t", built_in},
      {"", built_in},
      {"https://g.test/\xff", built_in},
      {" https://g.test ", " https://g.test "},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_gateway_url(c.variable), c.expected) << c.variable.value_or("(unset)");
}

// The App starts unopened so that variables and files can be put in place before open().
struct AppStateFixture {
  testing::AppFixture app{testing::AppFixture::Unopened{}};
  AppStateFixture() { app.set_variable("XDG_CONFIG_HOME", (app.home() / "config").string()); }
};

TEST(OpenSapState, UsesTheVariableAndInstallKeepsAnExistingState) {
  AppStateFixture f;
  f.app.set_variable(gateway_url_variable, " https://g.test ");
  app::App& app = f.app.open();
  const auto state = open_sap_state(app).value();
  EXPECT_EQ(state->gateway_url, " https://g.test ");
  // Installing over a state that is already open succeeds but changes nothing: the next open gives
  // the same pointer, and the other URL is dropped.
  EXPECT_TRUE(install_sap_state(app, "https://other.test").ok());
  EXPECT_EQ(open_sap_state(app).value(), state);
}

// When install comes first, its URL wins over the one in the variable.
TEST(OpenSapState, InstallLoadsWithTheGivenUrl) {
  AppStateFixture f;
  f.app.set_variable(gateway_url_variable, "https://from-env.test");
  app::App& app = f.app.open();
  ASSERT_TRUE(install_sap_state(app, "http://127.0.0.1:9").ok());
  EXPECT_EQ(open_sap_state(app).value()->gateway_url, "http://127.0.0.1:9");
}

// The bridge is stored as an array, and its second element is the signer. The match is exact:
// neither a change of case nor a trailing space is forgiven.
TEST(OpenSapState, IsBridgeSigner) {
  AppStateFixture f;
  fs::create_directories(f.app.home() / "sap");
  f.app.folder().write("sap/state.json", R"({"bridge":["u","sig-1","box"],"connections":[]})");
  app::App& app = f.app.open();
  EXPECT_TRUE(is_bridge_signer(app, "sig-1"));
  EXPECT_FALSE(is_bridge_signer(app, "SIG-1"));
  EXPECT_FALSE(is_bridge_signer(app, "sig-1 "));
}

// With an unreadable state the signer check answers false instead of failing. The failed load is
// not kept, so the same App finds the bridge once the file is mended.
TEST(OpenSapState, DamagedStateIsNoBridgeAndHealsOnceMended) {
  AppStateFixture f;
  fs::create_directories(f.app.home() / "sap");
  f.app.folder().write("sap/state.json", "");
  app::App& app = f.app.open();
  EXPECT_FALSE(is_bridge_signer(app, "sig-1"));
  EXPECT_FALSE(open_sap_state(app).ok());
  f.app.folder().write("sap/state.json", R"({"bridge":["u","sig-1","box"],"connections":[]})");
  EXPECT_TRUE(is_bridge_signer(app, "sig-1"));
}

}  // namespace
}  // namespace zelto::sap
