/*
 * Opens data folders prepared in different states and checks what the open leaves on disk, in the
 * store and in the App's memory. Tests of the open itself put files or a database into a folder
 * first, then open it and compare. Others start from an open App and try sign-in handles, device
 * lookup and history marks. The last two place a second App beside the first on the same folder,
 * to show that the role and a running serve decide who may open and who may write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/shell_command.hpp"
#include "runner/src/serve/app_bindings.hpp"
#include "runner/src/state/data_folder/data_folder_lock.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/sign_ins/sign_in_handles.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// Seeds the default database of a data folder before any App opens it.
void seed_store(const fs::path& home, const store::RosterState& state, const std::vector<chat::Message>& messages = {}) {
  // The store handle lives only inside this function, so it is gone before an App opens the same
  // database.
  auto seeded = store::open_local_store(home / "zelto.sqlite3");
  ASSERT_TRUE(seeded.ok()) << seeded.error().full_text();
  ASSERT_TRUE(store::save_roster_tables(*seeded, state).ok());
  for (const auto& message : messages) testing::put_message(*seeded, message);
}

// Counts the rows in the store itself, so messages whose chat is missing from the roster are
// counted too.
std::int64_t message_count(App& app, std::string_view chat_id) {
  return testing::query_integer(app.store,
                                "SELECT count(*) FROM messages WHERE chat_id = '" + std::string(chat_id) + "'");
}

TEST(OpenApp, CreatesAMissingDataFolderWithItsParentsPrivateToTheUser) {
  testing::TempFolder parent;
  const fs::path home = parent.path() / "a" / "b" / "home";
  auto opened = serve::open_bound_app({home, 4862});
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  struct stat info {};
  ASSERT_EQ(::stat(home.c_str(), &info), 0);
  // The mode also carries the file type, so the mask keeps only the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Opening an empty folder makes up neither an identity nor a machine record.
  EXPECT_FALSE(identity::holds_identity_file(*(*opened)));
  EXPECT_FALSE(identity::holds_machine_record(*(*opened)));
  EXPECT_FALSE((*opened)->serve_running);
}

TEST(OpenApp, LegacyFilesAreDeletedOnlyWhenTheyAreRegularFiles) {
  struct Case {
    const char* name;
    bool as_folder;
    bool kept;
  };
  const Case cases[] = {
      {"state.json", false, false},
      {"state.json", true, true},
      {"transcript.sqlite3", false, false},
      {"transcript.sqlite3-wal", false, false},
      {"transcript.sqlite3-shm", false, false},
      {"transcript.sqlite3-shm", true, true},
  };
  for (const auto& c : cases) {
    AppFixture f(AppFixture::Unopened{});
    // The second pass puts the legacy entry back after the first open, so a clean-up done only
    // once per folder would fail here.
    for (int open = 0; open < 2; ++open) {  // at every open
      if (c.as_folder) {
        // The inner folder keeps the entry from being empty, so the test also shows that its
        // contents do not get it removed.
        fs::create_directories(f.home() / c.name / "inner");
      } else {
        f.folder().write(c.name, "legacy");
      }
      f.open();
      EXPECT_EQ(fs::exists(f.home() / c.name), c.kept) << c.name << (c.as_folder ? " (folder)" : "");
    }
  }
}

TEST(OpenApp, SettingsGiveARelayUrlOnlyWhenTheWholeFileReads) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> relay_url;
  };
  // White space around the object is allowed, but anything else after it discards the whole file,
  // even when the URL before it reads well. A missing file, a missing key and null all give no
  // URL, and the open goes on.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"not json", std::nullopt},
      {R"({"relay_url": "https://r.test"} trailing)", std::nullopt},
      {R"({"relay_url": "https://r.test"}{})", std::nullopt},
      {"{}", std::nullopt},
      {"{\"relay_url\": null}", std::nullopt},
      {" \n{\"relay_url\": \"https://r.test\"}\n ", "https://r.test"},
  };
  for (const auto& c : cases) {
    AppFixture f(AppFixture::Unopened{});
    if (c.text) f.folder().write("settings.json", *c.text);
    f.open();
    EXPECT_EQ(f.app().roster.settings.copy().relay_url, c.relay_url) << c.text.value_or("(missing)");
  }
}

TEST(OpenApp, DamagedIdentityAndMachineFilesOpenAsAbsentAndAreSetAside) {
  struct Case {
    const char* file;
    const char* text;
  };
  // Damage takes several forms: an empty file, a fractional created_at in otherwise valid JSON, a
  // text cut off in the middle, and a byte order mark before the object.
  const Case cases[] = {
      {"identity.json", ""},
      {"identity.json", R"({"master_secret": "s", "created_at": 1.5})"},
      {"machine.json", R"({"machine_secret": "s", "identity_pubkey": )"},
      {"machine.json", "\xEF\xBB\xBF{}"},
  };
  for (const auto& c : cases) {
    AppFixture f(AppFixture::Unopened{});
    f.folder().write(c.file, c.text);
    testing::LogCapture log("zelto=error");
    f.open();
    EXPECT_FALSE(identity::holds_identity_file(f.app())) << c.file << " " << c.text;
    EXPECT_FALSE(identity::holds_machine_record(f.app())) << c.file << " " << c.text;
    const fs::path aside = f.home() / (std::string(c.file) + ".bad-1700000000");
    // The file is moved, not copied or rewritten: its old name is free again and the new one holds
    // the same bytes.
    EXPECT_FALSE(fs::exists(f.home() / c.file)) << c.file;
    ASSERT_TRUE(fs::exists(aside)) << c.file;
    EXPECT_EQ(testing::read_file(aside), c.text);
    // One damaged file gives exactly one error line, which names the file.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("reading " + std::string(c.file) + "; opening without it"), std::string::npos)
        << log.lines()[0];
  }
}

TEST(OpenApp, ValidIdentityAndMachineFilesAreHeld) {
  AppFixture f(AppFixture::Unopened{});
  const auto record = AppFixture::sample_machine_record("zulu");
  // Both files are written before the open, so what the App holds afterwards can only come from
  // reading them.
  ASSERT_TRUE(identity::write_machine_file(data_folder::machine_json_path(f.home()), record).ok());
  ASSERT_TRUE(identity::write_identity_file(data_folder::identity_json_path(f.home()), {"master", 1}).ok());
  f.open();
  EXPECT_TRUE(identity::holds_identity_file(f.app()));
  EXPECT_EQ(identity::machine_record(f.app()), record);
}

TEST(OpenApp, AConfiguredDatabaseNameTakesOverTheDefaultDatabaseOnce) {
  AppFixture f(AppFixture::Unopened{});
  store::RosterState state;
  state.bots.push_back(AppFixture::sample_bot("b1"));
  seed_store(f.home(), state);
  // SQLite finds its -wal and -shm files by the name of the database, so they must not stay behind
  // under the old name once the database has moved.
  f.folder().write("zelto.sqlite3-wal", "");
  f.folder().write("zelto.sqlite3-shm", "");
  f.set_variable("ZELTO_DATABASE_NAME", "x.db");
  f.open();
  EXPECT_FALSE(fs::exists(f.home() / "zelto.sqlite3"));
  EXPECT_FALSE(fs::exists(f.home() / "zelto.sqlite3-wal"));
  EXPECT_TRUE(fs::exists(f.home() / "x.db"));
  // The seeded bot shows that x.db is the old database under a new name and not a fresh one.
  ASSERT_EQ(f.app().roster.state.copy().bots.size(), 1u);

  // Once x.db exists, a new default database stays where it is.
  f.close();
  // This default database has no bots. A second takeover would therefore bring the count below
  // from one to zero.
  seed_store(f.home(), store::RosterState{});
  f.open();
  EXPECT_TRUE(fs::exists(f.home() / "zelto.sqlite3"));
  EXPECT_EQ(f.app().roster.state.copy().bots.size(), 1u);
  EXPECT_EQ(f.app().store.path(), f.home() / "x.db");
}

TEST(OpenApp, PrunesOrphanChatsFoldsInstructionsForgetsTheMachineBlobAndSavesOnce) {
  AppFixture f(AppFixture::Unopened{});
  store::RosterState state;
  // Only c1 is in the roster, so m2 and m3, which belong to c2, are orphans and must go while m1
  // stays.
  state.chats.push_back(AppFixture::sample_chat("c1", {"b1"}));
  roster::Bot bot = AppFixture::sample_bot("b1");
  bot.description = "";
  // With an empty description, the instructions move there without their outer spaces, and the
  // instructions field is left empty.
  bot.instructions = "  Be brief.  ";
  state.bots.push_back(bot);
  state.machine_blob_hash = "old-fingerprint";
  seed_store(f.home(), state,
             {testing::user_text("m1", "c1", "kept", 1), testing::user_text("m2", "c2", "orphan", 2),
              testing::user_text("m3", "c2", "orphan", 3)});
  f.open();
  EXPECT_EQ(message_count(f.app(), "c1"), 1);
  EXPECT_EQ(message_count(f.app(), "c2"), 0);
  // A separate process reads the database file, so it sees only what was really written. "c1|1" is
  // the single chat left with its one message, and the "1" after it means that the hash is NULL.
  const auto shell = testing::run_shell_command(
      "sqlite3 -readonly " + testing::shell_quote(f.app().store.path().string()) +
      " \"SELECT chat_id, count(*) FROM messages GROUP BY chat_id; SELECT machine_blob_hash IS NULL FROM metadata;\"");
  ASSERT_TRUE(shell.ok()) << shell.error().full_text();
  EXPECT_EQ(*shell, "c1|1\n1\n");
  // The roster in memory must show the same changes as the store, or a later save could bring the
  // old values back.
  const auto held = f.app().roster.state.copy();
  EXPECT_EQ(held.machine_blob_hash, std::nullopt);
  EXPECT_EQ(held.bots.at(0).description, "Be brief.");
  EXPECT_EQ(held.bots.at(0).instructions, "");
  // The open-time save carried both changes to the store.
  auto stored = store::load_local_store(f.app().store);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->machine_blob_hash, std::nullopt);
  EXPECT_EQ(stored->bots.at(0).description, "Be brief.");
}

TEST(OpenApp, AStoreThatCannotOpenFailsTheOpen) {
  AppFixture f(AppFixture::Unopened{});
  // A folder in the place of the database file cannot be opened as a database. The open must then
  // return an error that tells which step failed.
  fs::create_directories(f.home() / "zelto.sqlite3");
  auto opened = f.try_open();
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().full_text().find("opening"), std::string::npos) << opened.error().full_text();
}

TEST(OpenApp, ProviderSignInHandles) {
  AppFixture f;
  const CancellationToken first = sign_ins::begin_provider_sign_in(f.app());
  // There is one provider sign-in at a time, so beginning the second cancels the first. The token
  // handed out earlier sees this, because it stays tied to its sign-in.
  const CancellationToken second = sign_ins::begin_provider_sign_in(f.app());
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(second.is_cancelled());
  sign_ins::cancel_provider_sign_in(f.app());
  EXPECT_TRUE(second.is_cancelled());
}

TEST(OpenApp, PluginSignInHandles) {
  AppFixture f;
  const CancellationToken a = sign_ins::begin_plugin_sign_in(f.app(), "A");
  // Plugins share one slot as well: beginning B cancels A although the names differ.
  const CancellationToken b = sign_ins::begin_plugin_sign_in(f.app(), "B");
  EXPECT_TRUE(a.is_cancelled());
  // A is no longer the current sign-in, so cancelling it by name must leave B alone. Without a
  // name, whichever sign-in is current is cancelled.
  sign_ins::cancel_plugin_sign_in(f.app(), "A");
  EXPECT_FALSE(b.is_cancelled());
  sign_ins::cancel_plugin_sign_in(f.app(), std::nullopt);
  EXPECT_TRUE(b.is_cancelled());
}

TEST(OpenApp, FindDeviceComparesBytes) {
  AppFixture f;
  f.add_device(AppFixture::sample_device("DevA", "Alpha"));
  ASSERT_TRUE(roster::find_device(f.app(), "DevA").has_value());
  EXPECT_EQ(roster::find_device(f.app(), "DevA")->name, "Alpha");
  // The ids differ only in case, which is enough to find nothing.
  EXPECT_FALSE(roster::find_device(f.app(), "deva").has_value());
  EXPECT_FALSE(roster::find_device(f.app(), "").has_value());
}

TEST(OpenApp, HistoryMarksAndTheirStoreErrors) {
  AppFixture f;
  testing::execute_sql(f.app().store, "INSERT INTO chat_history (chat_id, before_place) VALUES ('c1', 4)");
  EXPECT_TRUE(roster::has_history_mark(f.app(), "c1"));
  EXPECT_FALSE(roster::has_history_mark(f.app(), "c2"));
  // Without the table the lookup itself fails, and that failure reads as no mark, even for c1,
  // which had one a moment ago.
  testing::execute_sql(f.app().store, "DROP TABLE chat_history");
  EXPECT_FALSE(roster::has_history_mark(f.app(), "c1"));
}

TEST(OpenApp, ASecondServeFailsBeforeWritingAnything) {
  AppFixture f(AppRole::serve);
  // Written after the first open, this file serves as a probe: an open that got as far as the
  // clean-up would have deleted it.
  f.folder().write("state.json", "legacy");
  auto second = f.open_beside(AppRole::serve);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "Another zelto serve is using " + f.home().string() + ".");
  EXPECT_TRUE(fs::exists(f.home() / "state.json"));
  struct stat info {};
  ASSERT_EQ(::stat(data_folder::serve_lock_path(f.home()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The lock goes with its process (here: its App).
  f.close();
  EXPECT_TRUE(f.open_beside(AppRole::serve).ok());
}

TEST(OpenApp, AOneShotBesideAServeLeavesTheWritingToIt) {
  AppFixture f(AppFixture::Unopened{});
  store::RosterState state;
  state.machine_blob_hash = "kept";
  // The serve's own open prunes m1, so the count of one further down can only be m2.
  seed_store(f.home(), state, {testing::user_text("m1", "orphan", "text", 1)});
  f.open(AppRole::serve);
  // What the serve's own open did; now a one-shot comes.
  f.folder().write("state.json", "legacy");
  // An open that may write would set this damaged file aside. The one-shot leaves it in place and
  // merely opens without a machine record.
  f.folder().write("machine.json", "{");
  testing::put_message(f.app().store, testing::user_text("m2", "orphan", "text", 2));
  auto one_shot = f.open_beside(AppRole::one_shot);
  ASSERT_TRUE(one_shot.ok()) << one_shot.error().full_text();
  EXPECT_TRUE((*one_shot)->serve_running);
  EXPECT_EQ(message_count(**one_shot, "orphan"), 1);
  EXPECT_TRUE(fs::exists(f.home() / "state.json"));
  EXPECT_TRUE(fs::exists(f.home() / "machine.json"));
  EXPECT_FALSE(identity::holds_machine_record(*(*one_shot)));

  // Without a serve, a one-shot does its writes.
  one_shot = {fail("dropped")};
  f.close();
  f.open();
  EXPECT_FALSE(f.app().serve_running);
  EXPECT_EQ(message_count(f.app(), "orphan"), 0);
  EXPECT_FALSE(fs::exists(f.home() / "state.json"));
}

}  // namespace
}  // namespace zelto::app
