/*
 * Drives the state of one Device through a full app fixture: publishing its machine blob, updating
 * and syncing credentials, renaming it and forgetting its identity. Changes are made to the locked
 * in-memory state or through the operation under test, and then followed outwards to the files in
 * the data folder, the outbox table, the recorded sealer calls and the events. Outbox rows are
 * keyed by slot, so a repeated publication shows in the sealer calls and not in the row count.
 * Most tests first need give_machine_record, because without a joined identity nothing is
 * published. Event checks drain what has gathered, so the order of those calls matters.
 */
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/credentials/credentials_file.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/src/state/sign_ins/sign_in_handles.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::identity {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// Counts rows waiting in the outbox, not publications: a second blob for the same slot leaves the
// count at 1. The kind is pasted straight into the SQL, so pass plain literals without quotes.
std::int64_t queued(app::App& app, std::string_view kind) {
  return testing::query_integer(app.store,
                                "SELECT count(*) FROM outbox WHERE kind = '" + std::string(kind) + "'");
}

// Both expected values are a 32-byte SHA-256 in unpadded base64url, hence 43 characters. They are
// fixed so that a change to the joined text or its order shows up here, even if the code still
// agrees with itself.
TEST(MachineBlob, FingerprintCoversTheDescriptionPluginsAndTurnsOnly) {
  roster::Device device{"D", "N", "M", "linux", "V", "box", {}, 5};
  // Checked against python's hashlib over the joined text.
  EXPECT_EQ(relay_link::machine_blob_fingerprint(device, {}), "SXoU9hufachZCcXIZ6h0UYUJQgjC2wBjDiC0YwAV_9I");
  roster::Device with_plugin = device;
  with_plugin.plugins.push_back(roster::PluginStatus{"p1", "P", "", "", "", "ready", "", std::nullopt});
  EXPECT_EQ(relay_link::machine_blob_fingerprint(with_plugin, {roster::LiveTurn{"j1", "c1", "b1", std::nullopt, std::nullopt}}),
            "rwRkn7hfMqQ4sw6Gg0SSD_e27zHuMhoxKMYYnlWkaHo");

  using Change = std::function<void(roster::Device&)>;
  // One field changes per entry, starting from the same device, so a field dropped from the
  // fingerprint is named by the failing case.
  const std::pair<const char*, Change> changes[] = {
      {"name", [](roster::Device& d) { d.name = "N2"; }},
      {"model", [](roster::Device& d) { d.model = "M2"; }},
      {"os", [](roster::Device& d) { d.os = "other"; }},
      {"os_version", [](roster::Device& d) { d.os_version = "V2"; }},
      {"id", [](roster::Device& d) { d.id = "D2"; }},
  };
  for (const auto& [name, change] : changes) {
    roster::Device changed = device;
    change(changed);
    EXPECT_NE(relay_link::machine_blob_fingerprint(changed, {}), relay_link::machine_blob_fingerprint(device, {})) << name;
  }
  // The stamp and the box key stay out of the fingerprint. If updated_at counted, the passing of
  // time alone would make a blob look changed and it would be queued again on the next call.
  roster::Device restamped = device;
  restamped.updated_at = 99;
  restamped.box_pubkey = "other-box";
  EXPECT_EQ(relay_link::machine_blob_fingerprint(restamped, {}), relay_link::machine_blob_fingerprint(device, {}));
}

// Each case gets its own fixture, publishes once as a baseline, applies one change and publishes
// again. The second call compares fingerprints, so it seals again just for changes the fingerprint
// covers.
TEST(MachineBlob, QueuedOnlyWhenWhatOthersSeeChanged) {
  struct Case {
    const char* change;
    std::function<void(AppFixture&)> apply;
    bool queued;
  };
  const Case cases[] = {
      {"nothing", [](AppFixture&) {}, false},
      {"name", [](AppFixture& f) { f.app().identity.machine.with_lock([](auto& m) { m->name = "yankee"; }); }, true},
      {"os", [](AppFixture& f) { f.app().identity.machine.with_lock([](auto& m) { m->os = "other"; }); }, true},
      {"plugins",
       [](AppFixture& f) { f.plugins().set_statuses({roster::PluginStatus{"p", "P", "", "", "", "ready", "", {}}}); },
       true},
      {"live turns",
       [](AppFixture& f) { f.app().jobs.running_turns.with_lock([](auto& t) { t["job-1"] = jobs::RunningTurn{"c1", "b1"}; }); },
       true},
      {"time only", [](AppFixture& f) { f.clock().advance(std::chrono::hours(5)); }, false},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.give_machine_record();
    // This first call has no earlier fingerprint to match and must seal. Without it the later
    // count could not tell a skipped blob from a first one.
    relay_link::publish_machine_blob(f.app());
    ASSERT_EQ(f.sealer().calls_for("machine").size(), 1u) << c.change;
    c.apply(f);
    relay_link::publish_machine_blob(f.app());
    EXPECT_EQ(f.sealer().calls_for("machine").size(), c.queued ? 2u : 1u) << c.change;
    EXPECT_EQ(queued(f.app(), "machine"), 1) << c.change;  // one slot per Device
  }
}

// The fingerprint of the last blob lives in memory and does not come back with the saved roster
// state. After a reopen the first call therefore has nothing to compare with and publishes; the
// second finds the fingerprint the first one left and stays quiet.
TEST(MachineBlob, TheFirstCallAfterARestartQueuesOnce) {
  AppFixture f;
  f.give_machine_record();
  relay_link::publish_machine_blob(f.app());
  EXPECT_TRUE(roster::save_state(f.app()).ok());
  ASSERT_TRUE(f.app().roster.state.copy().machine_blob_hash.has_value());
  f.open();
  EXPECT_FALSE(f.app().roster.state.copy().machine_blob_hash.has_value());
  relay_link::publish_machine_blob(f.app());
  relay_link::publish_machine_blob(f.app());
  EXPECT_EQ(f.sealer().calls_for("machine").size(), 1u);
}

// A clock stepped back (an hour, then across a restart) publishes blobs
// stamped no older than the last one, which the other Devices take; once
// the clock passes that stamp, blobs carry the clock's time again.
TEST(MachineBlob, AClockSteppedBackStillPublishesNoOlderStamps) {
  AppFixture f;
  f.give_machine_record();
  // Renames before publishing because an unchanged blob would be skipped and leave no new stamp to
  // look at. The stamp is read out of the last sealed plaintext, which is what other Devices get.
  // On failure it returns 0, which matches none of the expected stamps.
  const auto publish_renamed = [&](std::string name) -> std::int64_t {
    f.app().identity.machine.with_lock([&](auto& m) { m->name = std::move(name); });
    relay_link::publish_machine_blob(f.app());
    const auto calls = f.sealer().calls_for("machine");
    if (calls.empty()) {
      ADD_FAILURE() << "no machine blob sealed";
      return 0;
    }
    const Result<roster::MachineBlob> blob = roster::read_machine_blob_json(calls.back().plaintext);
    EXPECT_TRUE(blob.ok());
    return blob.ok() ? blob->device.updated_at : 0;
  };
  const std::int64_t start = testing::ManualClock::kWallStart.count();
  f.clock().advance(std::chrono::seconds(10));
  EXPECT_EQ(publish_renamed("first"), start + 10);
  // The clock now reads start - 3600 while the last blob carries start + 10. The larger of the two
  // wins, so the stamp stays at start + 10 and does not fall back by an hour.
  f.clock().set_since_epoch(testing::ManualClock::kWallStart - std::chrono::hours(1));
  EXPECT_EQ(publish_renamed("stepped back"), start + 10);
  // The Device's own roster entry carries the same stamp as the blob, so the two cannot disagree
  // about which is newer.
  EXPECT_EQ(f.app().roster.state.copy().devices.at(0).updated_at, start + 10);
  // The clock is still an hour behind when the app is reopened. The last stamp has to survive
  // this, or the next blob would be stamped start - 3600 and look older than the one already sent.
  f.open();
  EXPECT_EQ(publish_renamed("after a restart"), start + 10);
  // Here start + 20 is past the kept stamp of start + 10, so the clock's own time is used again.
  f.clock().set_since_epoch(testing::ManualClock::kWallStart + std::chrono::seconds(20));
  EXPECT_EQ(publish_renamed("the clock past it"), start + 20);
}

TEST(MachineBlob, SlotDeviceAndBlob) {
  AppFixture f;
  f.give_machine_record();
  // The turns are entered with job-b first, while the expected blob lists job-a first: turns come
  // out ordered by job id. A stable order matters because the blob's content decides whether it is
  // published again.
  f.app().jobs.running_turns.with_lock([](auto& t) {
    t["job-b"] = jobs::RunningTurn{"c2", "b2"};
    t["job-a"] = jobs::RunningTurn{"c1", "b1", std::string("rt-1")};
  });
  relay_link::publish_machine_blob(f.app());
  const std::string id = f.device_id();
  // The slot name holds the Device id, so blobs of different Devices do not replace each other.
  // The inner single quotes come from query_text, which returns text values quoted.
  EXPECT_EQ(testing::query_text(f.app().store, "SELECT slot_name FROM outbox"), "'machine-" + id + "'");
  const auto calls = f.sealer().calls_for("machine");
  ASSERT_EQ(calls.size(), 1u);
  // Optional parts are left out rather than written empty: there is no plugins key, and job-b has
  // no routine_id. The middle piece uses the x delimiter because the OS version ends in a
  // parenthesis followed by a quote, which would close a plain raw string early.
  const std::string device = R"({"device":{"id":")" + id + R"(","name":"zulu","model":"Test Model","os":"linux",)"
                             R"x("os_version":"Debian GNU/Linux 12 (bookworm)","box_pubkey":")x" +
                             testing::FakeKeyVault::box_key_for("machine-secret-of-zulu") +
                             R"(","updated_at":1700000000},"turns":[{"job_id":"job-a","chat_id":"c1","bot_id":"b1",)"
                             R"("routine_id":"rt-1"},{"job_id":"job-b","chat_id":"c2","bot_id":"b2"}]})";
  EXPECT_EQ(calls[0].plaintext, device);
  // Publishing also puts this Device into the roster, which had no entry for it before. That
  // happens without an event; announcing is left to callers such as a rename.
  ASSERT_EQ(f.app().roster.state.copy().devices.size(), 1u);
  EXPECT_EQ(f.app().roster.state.copy().devices[0].id, id);
  EXPECT_TRUE(f.take_event_names().empty());
}

// Each entry spoils one thing that publishing needs, starting from a complete record. The refusal
// has to come before the roster is touched, so neither a sealed blob nor a Device entry may be
// left behind.
TEST(MachineBlob, NothingWithoutAJoinedIdentityAnAccountKeyOrADevice) {
  const std::pair<const char*, std::function<void(identity::MachineFile&)>> cases[] = {
      {"no identity key", [](identity::MachineFile& m) { m.identity_pubkey.clear(); }},
      {"no account key", [](identity::MachineFile& m) { m.account_dek = "short"; }},
      {"secret does not decode", [](identity::MachineFile& m) { m.machine_secret = "bad secret"; }},
  };
  for (const auto& [name, damage] : cases) {
    AppFixture f;
    f.give_machine_record();
    f.app().identity.machine.with_lock([&](auto& m) { damage(*m); });
    relay_link::publish_machine_blob(f.app());
    EXPECT_TRUE(f.sealer().calls().empty()) << name;
    EXPECT_TRUE(f.app().roster.state.copy().devices.empty()) << name;
  }
  // With no machine record at all the call must return quietly as well, since callers do not check
  // for an identity first.
  AppFixture none;
  relay_link::publish_machine_blob(none.app());
  EXPECT_TRUE(none.sealer().calls().empty());
}

// The seven ways to change credentials share one contract, checked in the loop: the record in
// memory changes, the provider gets a fresh stamp, the file matches memory, one credentials blob
// is queued and one roster.changed goes out. An eighth operation belongs in the table too.
TEST(Credentials, TheSevenUpdateOperations) {
  using Op = std::function<Status(app::App&)>;
  using Check = std::function<bool(const credentials::Credentials&)>;
  const credentials::ApiKeyCredential key{"sk-test-key-123456", std::nullopt, 1};
  const credentials::GrokTokens grok{"a", "r", std::nullopt, std::nullopt, "g@x", 10};
  const credentials::ChatGptTokens chatgpt{"a", "r", std::nullopt, "acct", std::nullopt, 10};
  const credentials::CustomProvider custom{"Mine", roster::CustomApi::responses, "https://m.test", "", {}, 3};
  // The provider is the key expected in changed_at, and the check looks at the record the
  // operation leaves in memory.
  struct Case {
    const char* name;
    const char* provider;
    Op op;
    Check changed;
  };
  const Case cases[] = {
      {"grok sign-in", "grok", [&](app::App& a) { return credentials::store_grok_sign_in(a, grok); },
       [&](const auto& c) { return c.grok == grok; }},
      {"chatgpt sign-in", "chatgpt", [&](app::App& a) { return credentials::store_chatgpt_sign_in(a, chatgpt); },
       [&](const auto& c) { return c.chatgpt == chatgpt; }},
      {"grok refresh", "grok", [&](app::App& a) { return credentials::store_refreshed_grok_tokens(a, grok); },
       [&](const auto& c) { return c.grok == grok; }},
      {"chatgpt refresh", "chatgpt", [&](app::App& a) { return credentials::store_refreshed_chatgpt_tokens(a, chatgpt); },
       [&](const auto& c) { return c.chatgpt == chatgpt; }},
      {"api key", "opencode-go", [&](app::App& a) { return credentials::store_api_key_credential(a, "opencode-go", key); },
       [&](const auto& c) { return c.opencode_go == key && !c.opencode; }},
      {"custom provider", "custom:mine", [&](app::App& a) { return credentials::update_credentials(a, "custom:mine", custom); },
       [&](const auto& c) { return c.custom.at("custom:mine") == custom; }},
      {"remove custom", "custom:mine", [&](app::App& a) { return credentials::remove_custom_provider(a, "custom:mine"); },
       [&](const auto& c) { return c.custom.empty(); }},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.give_machine_record();
    // Every case starts with a custom provider so that the removal has something to remove. It is
    // put in memory alone; the file compared below exists because the operation writes the whole
    // record, not just its own part.
    f.app().credentials.record.with_lock([&](auto& creds) { creds.custom["custom:mine"] = custom; });
    f.clock().advance(std::chrono::seconds(7));
    ASSERT_TRUE(c.op(f.app()).ok()) << c.name;
    const auto held = f.app().credentials.record.copy();
    EXPECT_TRUE(c.changed(held)) << c.name;
    // The fixture's clock starts at 1700000000 and was moved on by 7 seconds. Removing a provider
    // is stamped as well: the stamp stays behind as the mark that tells other Devices the removal
    // is newer than their copy.
    EXPECT_EQ(held.changed_at.at(c.provider), 1'700'000'007.0) << c.name;
    EXPECT_EQ(credentials::read_credentials_file(data_folder::credentials_json_path(f.home())), held) << c.name;
    EXPECT_EQ(testing::query_text(f.app().store, "SELECT slot_name FROM outbox WHERE kind = 'credentials'"),
              "'credentials'")
        << c.name;
    EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"}) << c.name;
    EXPECT_TRUE(f.app().roster.state.copy().credentials_uploaded) << c.name;
  }
}

// A directory stands where the file should go, which makes the write fail. The new key must then
// not stay in memory either, or the app would use a credential that is gone after a restart, and
// nothing may be queued or announced.
TEST(Credentials, AFailedFileWriteReturnsTheErrorAndPublishesNothing) {
  AppFixture f;
  f.give_machine_record();
  fs::create_directory(data_folder::credentials_json_path(f.home()));
  const Status stored = credentials::store_api_key_credential(f.app(), "deepseek", {"sk-1", std::nullopt, 1});
  EXPECT_FALSE(stored.ok());
  EXPECT_FALSE(f.app().credentials.record.copy().deepseek.has_value());  // as the file has it
  EXPECT_EQ(queued(f.app(), "credentials"), 0);
  EXPECT_TRUE(f.take_event_names().empty());
}

// A fresh record without any stamp has nothing to upload. Once a stamp exists the first call
// uploads and sets credentials_uploaded, and that flag stops the second call, so the sealer sees
// one blob for two calls.
TEST(Credentials, UploadIfNeeded) {
  AppFixture f;
  f.give_machine_record();
  credentials::upload_credentials_if_needed(f.app());
  EXPECT_EQ(queued(f.app(), "credentials"), 0);
  EXPECT_FALSE(f.app().roster.state.copy().credentials_uploaded);

  f.app().credentials.record.with_lock([](auto& c) { c.changed_at["deepseek"] = 5; });
  credentials::upload_credentials_if_needed(f.app());
  credentials::upload_credentials_if_needed(f.app());
  EXPECT_EQ(f.sealer().calls_for("credentials").size(), 1u);
  EXPECT_TRUE(f.app().roster.state.copy().credentials_uploaded);
}

// Synced records are merged per provider by the changed_at stamp, and the newer side wins. The
// local deepseek key is stamped 100, so an incoming stamp of 50 loses and one of 200 wins.
TEST(Credentials, SyncedCredentials) {
  AppFixture f;
  f.give_machine_record();
  f.app().credentials.record.with_lock([](auto& c) {
    c.deepseek = credentials::ApiKeyCredential{"local-key", std::nullopt, 1};
    c.changed_at["deepseek"] = 100;
  });
  credentials::Credentials older;
  older.deepseek = credentials::ApiKeyCredential{"old-key", std::nullopt, 1};
  older.changed_at["deepseek"] = 50;
  // Losing to the local copy is still a success. Nothing local changed, so there is no file and no
  // event, but the local record is published again so that the Device with the older key catches
  // up.
  ASSERT_TRUE(credentials::apply_synced_credentials(f.app(), older).ok());
  EXPECT_FALSE(fs::exists(data_folder::credentials_json_path(f.home())));
  EXPECT_TRUE(f.take_event_names().empty());
  EXPECT_EQ(f.sealer().calls_for("credentials").size(), 1u);  // republished
  EXPECT_EQ(f.app().credentials.record.copy().deepseek->api_key, "local-key");

  // A stamp with no credential beside it means the provider was disconnected. Since 200 is above
  // 100, the local key is removed, the file is written and the change is announced.
  credentials::Credentials newer;
  newer.changed_at["deepseek"] = 200;  // a disconnect elsewhere
  ASSERT_TRUE(credentials::apply_synced_credentials(f.app(), newer).ok());
  EXPECT_FALSE(f.app().credentials.record.copy().deepseek.has_value());
  EXPECT_TRUE(fs::exists(data_folder::credentials_json_path(f.home())));
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"});
  // The count stays at 1 from the earlier step: a record taken over as it came is not sent back,
  // which keeps two Devices from answering each other without end.
  EXPECT_EQ(f.sealer().calls_for("credentials").size(), 1u);
}

// Spaces and tabs are cut from both ends while the space inside the name stays. The new name must
// then agree in four places: memory, machine.json, the roster in memory and the devices table.
TEST(RenameDevice, TrimsSavesUpsertsPublishesAndAnnounces) {
  AppFixture f;
  f.give_machine_record();
  ASSERT_TRUE(rename_device(f.app(), "  Yankee Laptop \t").ok());
  EXPECT_EQ(identity::machine_record(f.app())->name, "Yankee Laptop");
  auto on_disk = identity::read_machine_file(data_folder::machine_json_path(f.home()));
  ASSERT_TRUE(on_disk.record.has_value());
  EXPECT_EQ(on_disk.record->name, "Yankee Laptop");
  const auto devices = f.app().roster.state.copy().devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Yankee Laptop");
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM devices"), 1);
  EXPECT_EQ(queued(f.app(), "machine"), 1);
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"});
}

// The name is checked before the identity: a blank name on a Device with no identity gets the
// message about the name. A refused rename leaves the old name and sends no event.
TEST(RenameDevice, RefusesABlankNameAndADeviceWithoutIdentity) {
  AppFixture f;
  Status blank = rename_device(f.app(), " \t ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "Give the Device a name");
  Status none = rename_device(f.app(), "x");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "No identity on this Device");
  f.give_machine_record();
  EXPECT_FALSE(rename_device(f.app(), "   ").ok());
  EXPECT_EQ(identity::machine_record(f.app())->name, "zulu");
  EXPECT_TRUE(f.take_event_names().empty());
}

// Fills nearly every part of the state first, so that something forgotten by forget_identity shows
// up as a leftover. The order is running work, memory, store, files and then the events that
// follow.
TEST(ForgetIdentity, ReturnsAPopulatedDataFolderToADeviceWithoutIdentity) {
  AppFixture f;
  f.give_machine_record();
  f.app().identity.file.with_lock([](auto& i) { i = identity::IdentityFile{"master", 1}; });
  ASSERT_TRUE(save_identity_file(f.app()).ok());
  ASSERT_TRUE(credentials::store_api_key_credential(f.app(), "deepseek", {"sk-1", std::nullopt, 1}).ok());
  ASSERT_TRUE(relay_link::set_relay_url(f.app(), "https://settings.test").ok());
  f.folder().write("files/att-1", "bytes");
  f.folder().write("mcp.json", "{}");
  f.add_bot(AppFixture::sample_bot("b1"));
  // Commits the bot to the store, so the later count of 0 in the bots table means that rows were
  // deleted.
  EXPECT_TRUE(roster::RosterEdit(f.app()).commit().ok());
  CancellationToken turn;
  // The running turn gets a copy of the token. Copies share one cancelled state, so the test sees
  // the cancellation through its own.
  f.app().jobs.running_turns.with_lock([&](auto& t) { t["job-1"] = jobs::RunningTurn{"c1", "b1", {}, {}, {}, turn}; });
  f.app().jobs.chat_turn_marks.with_lock([](auto& m) { m["c1"] = jobs::ChatTurnMark{"job-1", {}}; });
  const CancellationToken provider = sign_ins::begin_provider_sign_in(f.app());
  const CancellationToken plugin = sign_ins::begin_plugin_sign_in(f.app(), "p");
  f.app().relay_link.error.with_lock([](auto& e) { e = roster::RelayError{"down", false}; });
  // Drains the events of the setup, so that those checked at the end come from forgetting alone.
  f.take_events();
  // The setup may already have made the relay client forget its token, so the check is for one
  // more than this count.
  const int forgets_before = f.relay().token_forgets.load();

  EXPECT_TRUE(f.wakes_sync([&] { ASSERT_TRUE(forget_identity(f.app()).ok()); }));

  EXPECT_TRUE(turn.is_cancelled());
  EXPECT_TRUE(provider.is_cancelled());
  EXPECT_TRUE(plugin.is_cancelled());
  EXPECT_EQ(f.app().jobs.running_turns.copy().size(), 1u);  // the turns end themselves
  EXPECT_TRUE(f.app().jobs.chat_turn_marks.copy().empty());
  EXPECT_FALSE(identity::holds_identity_file(f.app()));
  EXPECT_FALSE(identity::holds_machine_record(f.app()));
  EXPECT_EQ(f.app().credentials.record.copy(), credentials::Credentials{});
  EXPECT_EQ(f.app().roster.state.copy(), roster::RosterState{});
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM bots"), 0);
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM outbox"), 0);
  EXPECT_FALSE(f.app().relay_link.error.copy().has_value());
  EXPECT_EQ(f.relay().token_forgets.load(), forgets_before + 1);
  for (const char* name : {"identity.json", "machine.json", "credentials.json", "settings.json", "files"}) {
    EXPECT_FALSE(fs::exists(f.home() / name)) << name;
  }
  // The user's mcp.json is not part of the identity and stays. The store file stays too: its rows
  // are removed, while the open database is kept in use.
  EXPECT_TRUE(fs::exists(f.home() / "mcp.json"));
  EXPECT_TRUE(fs::exists(f.app().store.path()));
  EXPECT_EQ(f.views().announcements.load(), 1);
  auto events = f.take_events();
  // The turn entered above was never announced: its start goes out now.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], R"({"event":"job.started","data":{"chat_id":"c1","bot_id":"b1","job_id":"job-1"}})");
  // With the late job.started out of the way, the order left is identity.changed and then
  // snapshot, so listeners hear of the change before they receive the whole new state.
  events.erase(events.begin());
  EXPECT_EQ(events[0], R"({"event":"identity.changed","data":{"has_identity":false}})");
  EXPECT_TRUE(events[1].starts_with(R"({"event":"snapshot","data":{"auto_review":)")) << events[1];
  EXPECT_NE(events[1].find(R"("has_identity":false)"), std::string::npos);

  // The saved address went with settings.json, so there is none now. Setting the environment
  // variable afterwards supplies one at once, without a reopen.
  EXPECT_EQ(relay_link::relay_url(f.app()), std::nullopt);
  f.set_variable(relay_link::relay_url_variable, "https://env.test");
  EXPECT_EQ(relay_link::relay_url(f.app()), "https://env.test");
}

// Forgetting twice is harmless: with nothing to delete the call still succeeds and still sends
// both events.
TEST(ForgetIdentity, SucceedsOnADeviceWithoutIdentity) {
  AppFixture f;
  EXPECT_TRUE(forget_identity(f.app()).ok());
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"identity.changed", "snapshot"}));
}

}  // namespace
}  // namespace zelto::identity
