#include "runner/src/devices/sync/blob_application.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/src/base/time.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "base/tests/support/shell_command.hpp"
#include "runner/src/devices/sync/chat_blob_application.hpp"
#include "runner/src/devices/sync/machine_blob_application.hpp"
#include "runner/src/devices/sync/roster_blob_application.hpp"
#include "runner/src/devices/sync/sealed_blob_application.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/jobs/remote_jobs.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/store/sent_jobs.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/signing/record_signature.hpp"
#include "runner/tests/support/blob_factory.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using Lines = std::vector<std::string>;

// The captured lines of the sync target without the padding before the level.
struct SyncLog {
  testing::LogCapture capture{"zelto::sync=debug"};
  Lines lines() const {
    Lines lines = capture.lines();
    for (std::string& line : lines) line.erase(0, line.find_first_not_of(' '));
    return lines;
  }
};

struct BlobApplication : testing_support::SyncSetup, ::testing::Test {
  UnansweredRequests requests;
  HeldMachineBlobs held;
  testing::BlobFactory blobs{testing::AppFixture::test_account_key(), machine.box_public_key_text()};

  BlobApplication() : SyncSetup(true) {
    give_machine(true);
    f.take_events();
  }

  BlobContext context() { return BlobContext{f.shared_app(), *identity::machine_record(f.app()), &requests, &held}; }
  void apply(const roster::BlobIn& blob) {
    const BlobContext given = context();
    EXPECT_TRUE(loop.run(apply_relay_blob_once(given, blob)).ok());
  }

  std::optional<chat::Message> stored(std::string_view chat_id, std::string_view id) {
    return roster::read_transcript_message(f.app(), chat_id, id);
  }
  // The sender's Device in the roster and in the relay's latest list.
  void know_sender() {
    f.add_device(testing::AppFixture::sample_device(blobs.sender_id(), "peer"));
  }
  double now() { return unix_seconds(wall_time(f.clock())); }
  // A Device of a fresh key pair, stamped 100.
  static roster::Device fresh_device() {
    const keys::MachineKeys peer = keys::generate_machine_keys();
    roster::Device device = testing::AppFixture::sample_device(peer.signing_public_key_text(), "Laptop");
    device.box_pubkey = peer.box_public_key_text();
    device.updated_at = 100;
    return device;
  }
  // The Device in the relay's latest list, with its box key.
  void list(const roster::Device& device) {
    f.app().roster.state.with_lock([&](roster::RosterState& s) { s.machine_box_keys[device.id] = device.box_pubkey; });
  }
};

roster::BlobIn with_ciphertext(roster::BlobIn blob, std::string ciphertext) {
  blob.ciphertext = std::move(ciphertext);
  return blob;
}

TEST_F(BlobApplication, EachIdIsAppliedOnceAndAFailedBlobIsNotRetried) {
  f.add_chat(testing::AppFixture::sample_chat("c1"));
  const roster::BlobIn first = blobs.chat(chat::UpsertOp{testing::user_text("m1", "c1", "hi", 1)});
  apply(first);
  EXPECT_EQ(f.take_event_names(), Lines{"message.added"});
  // The row goes without a removal's mark, which would keep the old change out.
  ASSERT_TRUE(store::delete_message_row(f.app().store, "c1", "m1").ok());
  apply(first);
  EXPECT_FALSE(stored("c1", "m1"));

  // A blob this Device queued itself comes back under the id it was queued with.
  const roster::BlobIn own = blobs.chat(chat::UpsertOp{testing::user_text("m2", "c1", "mine", 2)});
  f.app().roster.state.with_lock([&](roster::RosterState& s) { relay_link::remember_applied_blob(s, own.id); });
  apply(own);
  EXPECT_FALSE(stored("c1", "m2"));

  // After 2000 newer ids the first is forgotten and applies again.
  for (int i = 0; i < 2000; ++i) apply(roster::BlobIn{"key-" + std::to_string(i), "key", std::nullopt, 0, "", 0});
  apply(first);
  EXPECT_TRUE(stored("c1", "m1"));

  SyncLog log;
  const roster::BlobIn broken = with_ciphertext(first, "AAAA" + first.ciphertext.substr(4));
  apply(roster::BlobIn{"broken", "chat", std::nullopt, 0, broken.ciphertext, 0});
  apply(roster::BlobIn{"broken", "chat", std::nullopt, 0, first.ciphertext, 0});
  EXPECT_EQ(log.lines(), Lines{"WARN chat blob error=decryption failed"});
}

// What decides before the kind is looked at: padding is dropped, anything
// that does not decode is skipped without a word, and only the nine kinds
// in their own letter case are applied.
TEST_F(BlobApplication, DecodingSkipsSilentlyWhatIsNotABlobOfAKnownKind) {
  f.add_chat(testing::AppFixture::sample_chat("c1"));
  const auto upsert = [&](std::string id) { return blobs.chat(chat::UpsertOp{testing::user_text(id, "c1", "x", 1)}); };
  SyncLog log;
  apply(with_ciphertext(upsert("pad1"), upsert("pad1").ciphertext + "="));
  apply(with_ciphertext(upsert("pad2"), upsert("pad2").ciphertext + "=="));
  EXPECT_TRUE(stored("c1", "pad1"));
  EXPECT_TRUE(stored("c1", "pad2"));

  apply(with_ciphertext(upsert("bad"), "not base64url!"));
  roster::BlobIn shouted = upsert("case");
  shouted.kind = "Chat";
  apply(shouted);
  roster::BlobIn unknown = upsert("unknown");
  unknown.kind = "weird";
  apply(unknown);
  roster::BlobIn key = upsert("key");
  key.kind = "key";
  apply(key);
  for (const char* id : {"bad", "case", "unknown", "key"}) EXPECT_FALSE(stored("c1", id)) << id;

  // Without a usable account key nothing applies, jobs included.
  f.app().identity.machine.with_lock([](std::optional<identity::MachineFile>& m) { m->account_dek = "short"; });
  know_sender();
  apply(upsert("no key"));
  apply(blobs.job(blobs.sample_job("job-nokey", now())));
  EXPECT_FALSE(stored("c1", "no key"));
  EXPECT_TRUE(f.turns().jobs().empty());
  EXPECT_EQ(log.lines(), Lines{});
}

// One row per kind: a blob whose content does not open or read.
TEST_F(BlobApplication, EachKindWarnsWithItsOwnMessage) {
  const std::vector<std::uint8_t> junk(64, 7);
  const std::vector<std::uint8_t> short_bytes(8, 7);
  const std::string not_json = "not json";
  const auto sealed_text = [&](std::string_view text) {
    return sealing::seal_to_key(machine.box_public_key_text(),
                                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        .value();
  };
  struct Case {
    std::string kind;
    std::vector<std::uint8_t> bytes;
    std::string line;
  };
  const Case cases[] = {
      {"chat", junk, "WARN chat blob error=decryption failed"},
      {"roster", short_bytes, "WARN roster blob error=envelope too short"},
      {"machine", junk, "WARN machine blob error=decryption failed"},
      {"credentials", junk, "WARN credentials blob error=decryption failed"},
      {"job", junk, "WARN job envelope error=unseal failed: not addressed to this key"},
      {"request", junk, "WARN request envelope error=unseal failed: not addressed to this key"},
      {"response", sealed_text(not_json), "WARN response envelope error="},
      {"job_result", junk, "WARN job result envelope error=unseal failed: not addressed to this key"},
      {"job_cancel", sealed_text("{}"), "WARN job cancellation envelope error=missing field `job_id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SyncLog log;
    apply(blobs.raw(c.kind, c.bytes));
    const Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
  }
  EXPECT_TRUE(f.job_blobs().deleted().empty());
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(BlobApplication, ChatBlobsStoreRemoveAndReadWithoutPublishing) {
  f.add_chat(testing::AppFixture::sample_chat("c1"));
  // A message of an unknown chat brings a bare group chat first.
  const chat::Message first = testing::user_text("m1", "new-chat", "hello", 1'700'000'123.5);
  apply(blobs.chat(chat::UpsertOp{first}));
  const std::optional<chat::Chat> added = roster::find_chat(f.app(), "new-chat");
  ASSERT_TRUE(added);
  chat::ChatMeta placeholder;
  placeholder.id = "new-chat";
  placeholder.kind = "group";
  placeholder.title = "Chat";
  placeholder.created_at = 1'700'000'123.5;
  EXPECT_EQ(added->meta, placeholder);
  EXPECT_EQ(added->usage, std::nullopt);
  EXPECT_TRUE(stored("new-chat", "m1"));
  // The chat is stored with its message: a restart keeps both.
  f.open();
  EXPECT_TRUE(roster::find_chat(f.app(), "new-chat"));
  EXPECT_TRUE(stored("new-chat", "m1"));
  give_machine(true);

  // A user's message new here steers once; its edited copy does not.
  apply(blobs.chat(chat::UpsertOp{testing::user_text("m2", "c1", "do it", 2)}));
  apply(blobs.chat(chat::UpsertOp{testing::user_text("m2", "c1", "do it now", 2)}));
  apply(blobs.chat(chat::UpsertOp{testing::bot_text("m3", "c1", "b1", "done", 3)}));
  ASSERT_EQ(f.turns().steered().size(), 1u);
  EXPECT_EQ(f.turns().steered()[0].id, "m2");
  EXPECT_NE(chat::message_json(*stored("c1", "m2")).find("do it now"), std::string::npos);

  apply(blobs.chat(chat::RemoveOp{"c1", "m2"}));
  EXPECT_FALSE(stored("c1", "m2"));
  EXPECT_GT(roster::find_chat(f.app(), "c1")->unread_count, 0u);
  apply(blobs.chat(chat::ClearUnreadOp{"c1"}));
  EXPECT_EQ(roster::find_chat(f.app(), "c1")->unread_count, 0u);

  // Nothing received goes back to the relay.
  EXPECT_FALSE(store::peek_outbox(f.app().store).value());
}

TEST_F(BlobApplication, CredentialsGoToTheMerge) {
  credentials::Credentials incoming;
  incoming.deepseek = credentials::ApiKeyCredential{"sk-synced", std::nullopt, 1'700'000'000};
  incoming.changed_at["deepseek"] = 1'700'000'000.5;
  apply(blobs.credentials(incoming));
  const auto held = f.app().credentials.record.with_lock([](const credentials::Credentials& c) { return c.deepseek; });
  ASSERT_TRUE(held);
  EXPECT_EQ(held->api_key, "sk-synced");
}

TEST_F(BlobApplication, MachineBlobsNeedTheRelaysListWithTheSameBoxKey) {
  const keys::MachineKeys peer = keys::generate_machine_keys();
  roster::Device device = testing::AppFixture::sample_device(peer.signing_public_key_text(), "Laptop");
  device.box_pubkey = peer.box_public_key_text();
  device.updated_at = 10;
  const roster::LiveTurn turn{"job-9", "c1", "b1", std::nullopt, std::nullopt};
  const auto list = [&](std::optional<std::string> box_key) {
    f.app().roster.state.with_lock([&](roster::RosterState& s) {
      s.machine_box_keys.clear();
      if (box_key) s.machine_box_keys[device.id] = *box_key;
    });
  };
  const auto devices = [&] { return f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.devices; }); };

  // This Device's own blob is ignored.
  roster::Device own = device;
  own.id = own_id();
  apply(blobs.machine(roster::MachineBlob{own, {turn}}));
  EXPECT_TRUE(devices().empty());

  // Not listed yet: held, nothing applied, the list wanted again.
  apply(blobs.machine(roster::MachineBlob{device, {turn}}));
  EXPECT_TRUE(devices().empty());
  EXPECT_TRUE(f.app().relay_link.machines_changed.load());
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(f.take_event_names(), Lines{});

  // A later list shows it: applied, saved, announced, turns kept.
  list(device.box_pubkey);
  apply_held_machine_blobs(f.app(), held);
  EXPECT_EQ(devices(), std::vector<roster::Device>{device});
  EXPECT_EQ(held.size(), 0u);
  const auto turns = f.app().roster.state.with_lock([&](const roster::RosterState& s) { return s.device_turns; });
  EXPECT_EQ(turns.at(device.id), std::vector<roster::LiveTurn>{turn});
  const std::vector<std::string> events = f.take_event_names();
  EXPECT_NE(std::find(events.begin(), events.end(), "roster.changed"), events.end());

  // Only updated_at changed: nothing, no event.
  roster::Device later = device;
  later.updated_at = 20;
  apply(blobs.machine(roster::MachineBlob{later, {turn}}));
  EXPECT_EQ(devices()[0].updated_at, 10);
  EXPECT_EQ(f.take_event_names(), Lines{});

  // A new name is taken in and stored.
  later.name = "Laptop 2";
  apply(blobs.machine(roster::MachineBlob{later, {turn}}));
  EXPECT_EQ(devices()[0].name, "Laptop 2");
  f.open();
  EXPECT_EQ(roster::find_device(f.app(), device.id)->name, "Laptop 2");

  // Listed with another box key: refused with a warning.
  give_machine(true);
  list(keys::generate_machine_keys().box_public_key_text());
  SyncLog log;
  roster::Device impostor = later;
  impostor.name = "Impostor";
  apply(blobs.machine(roster::MachineBlob{impostor, {}}));
  EXPECT_EQ(roster::find_device(f.app(), device.id)->name, "Laptop 2");
  EXPECT_EQ(log.lines(), Lines{"WARN machine blob does not match the relay's machine list device=" + device.id});
}

// A roster from another Device: the lists replaced, a dropped chat gone
// with everything stored for it in one transaction, a kept chat keeping
// what only this Runner holds of it.
TEST_F(BlobApplication, ARosterReplacesTheListsAndDropsTheChatsItOmits) {
  roster::Bot mine = testing::AppFixture::sample_bot("b1", "Ann");
  mine.runner_id = own_id();
  f.add_bot(mine);
  chat::Chat kept = testing::AppFixture::sample_chat("c-keep", {"b1"});
  kept.unread_count = 3;
  kept.usage = chat::ChatUsage{};
  kept.usage->context_tokens = 77;
  f.add_chat(kept);
  f.add_chat(testing::AppFixture::sample_chat("c-gone", {"b1"}));
  roster::Routine routine;
  routine.id = "rt-1";
  routine.bot_id = "b1";
  routine.name = "Daily";
  routine.check = "return true";
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.push_back(routine); });
  ASSERT_TRUE(roster::save_state(f.app()).ok());
  testing::put_message(f.app().store, testing::user_text("m-gone", "c-gone", "bye", 1));
  ASSERT_TRUE(store::write_history_cursor(f.app().store, "c-gone", 4).ok());
  store::OutboxEntry queued;
  queued.id = "queued-gone";
  queued.kind = "chat";
  queued.group_name = store::chat_group_name("c-gone");
  queued.ciphertext = {1, 2, 3};
  ASSERT_TRUE(store::queue_outbox_blob(f.app().store, queued, f.app().roster.state.copy()).ok());
  CancellationToken gone_turn;
  f.app().jobs.running_turns.with_lock([&](std::map<std::string, jobs::RunningTurn>& turns) {
    jobs::RunningTurn turn;
    turn.chat_id = "c-gone";
    turn.bot_id = "b1";
    turn.cancel = gone_turn;
    turns.emplace("job-gone", std::move(turn));
  });
  f.take_events();

  roster::RosterBlob incoming;
  roster::Bot folded = mine;
  folded.instructions = "Be brief.";
  incoming.bots = {folded, testing::AppFixture::sample_bot("b2", "Bo")};
  chat::ChatMeta renamed = kept.meta;
  renamed.title = "Renamed";
  incoming.chats = {renamed, testing::AppFixture::sample_chat("c-new", {"b2"}).meta};
  roster::Routine without_check = routine;
  without_check.check.reset();
  incoming.routines = {without_check};
  incoming.auto_review.is_enabled = false;
  incoming.updated_at = now();
  apply(blobs.roster(incoming));

  const roster::RosterState state = f.app().roster.state.copy();
  ASSERT_EQ(state.bots.size(), 2u);
  EXPECT_EQ(state.bots[0].instructions, "");
  EXPECT_NE(state.bots[0].description.find("Be brief."), std::string::npos);
  ASSERT_EQ(state.routines.size(), 1u);
  EXPECT_EQ(state.routines[0].check, "return true");
  EXPECT_FALSE(state.auto_review.is_enabled);
  ASSERT_EQ(state.chats.size(), 2u);
  EXPECT_EQ(state.chats[0].meta.title, "Renamed");
  EXPECT_EQ(state.chats[0].unread_count, 3u);
  EXPECT_EQ(state.chats[0].usage, kept.usage);
  EXPECT_EQ(state.chats[1].meta.id, "c-new");
  EXPECT_TRUE(gone_turn.is_cancelled());
  const Lines events = f.take_event_names();
  EXPECT_NE(std::find(events.begin(), events.end(), "chat.removed"), events.end());
  EXPECT_EQ(events.back(), "roster.changed");
  // The folded bot and the kept check go back to the other Devices.
  const auto republished = store::peek_outbox(f.app().store).value();
  ASSERT_TRUE(republished);
  EXPECT_EQ(republished->kind, "roster");

  const auto rows = testing::run_shell_command(
      "sqlite3 " + testing::shell_quote(data_folder::database_path(f.home()).string()) +
      " \"SELECT (SELECT count(*) FROM messages WHERE chat_id = 'c-gone'), (SELECT count(*) FROM chat_history WHERE "
      "chat_id = 'c-gone'), (SELECT count(*) FROM outbox WHERE id = 'queued-gone'), (SELECT count(*) FROM chats)\"");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(*rows, "0|0|0|2\n");

  // While muted, nothing is saved unless a chat goes.
  f.app().relay_link.muted.store(true);
  incoming.bots[1].name = "Bo the second";
  incoming.updated_at = f.app().roster.state.copy().roster_stamp + 1;
  apply(blobs.roster(incoming));
  f.app().relay_link.muted.store(false);
  EXPECT_EQ(f.app().roster.state.copy().bots[1].name, "Bo the second");
  EXPECT_EQ(store::load_local_store(f.app().store).value().bots[1].name, "Bo");
}

// The roster of a published roster blob waiting in the outbox.
std::optional<roster::RosterBlob> queued_roster(app::App& app) {
  const auto entry = store::peek_outbox(app.store).value();
  if (!entry || entry->kind != "roster") return std::nullopt;
  auto opened = sealing::open_roster_blob(testing::AppFixture::test_account_key(), "roster", entry->ciphertext);
  if (!opened.ok()) return std::nullopt;
  return std::move(*opened);
}

TEST_F(BlobApplication, AnOldRosterListedAgainUnderANewIdChangesNothing) {
  f.add_bot(testing::AppFixture::sample_bot("b1", "Ann"));
  f.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
  ASSERT_TRUE(roster::save_state(f.app()).ok());
  roster::RosterBlob old_roster;
  old_roster.bots = {testing::AppFixture::sample_bot("b1", "Ann")};
  old_roster.chats = {testing::AppFixture::sample_chat("c1", {"b1"}).meta};
  old_roster.updated_at = now() - 60;
  const roster::BlobIn old_blob = blobs.roster(old_roster);
  apply(old_blob);

  // A later roster brings a bot and a chat, whose message is stored.
  roster::RosterBlob later = old_roster;
  later.bots.push_back(testing::AppFixture::sample_bot("b2", "Bo"));
  later.chats.push_back(testing::AppFixture::sample_chat("c2", {"b2"}).meta);
  later.updated_at = now() - 30;
  const roster::BlobIn later_blob = blobs.roster(later);
  apply(later_blob);
  testing::put_message(f.app().store, testing::user_text("m2", "c2", "still here", now()));
  ASSERT_EQ(f.app().roster.state.copy().bots.size(), 2u);

  const auto holds_the_later_roster = [&] {
    const roster::RosterState state = f.app().roster.state.copy();
    EXPECT_EQ(state.bots.size(), 2u);
    EXPECT_EQ(state.chats.size(), 2u);
    EXPECT_TRUE(stored("c2", "m2"));
    const store::RosterState saved = store::load_local_store(f.app().store).value();
    EXPECT_EQ(saved.bots.size(), 2u);
    EXPECT_EQ(saved.roster_stamp, later.updated_at);
  };
  // The old blob and the later one again, each under an id never seen,
  // as a relay that kept them would list them; after a restart too.
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "running");
    if (restarted) {
      f.open();
      give_machine(true);
    }
    for (const roster::BlobIn* kept : {&old_blob, &later_blob}) {
      SyncLog log;
      roster::BlobIn again = *kept;
      again.id += restarted ? "-restarted" : "-again";
      apply(again);
      holds_the_later_roster();
      // Only the older one is a roll-back worth a line.
      const Lines lines = log.lines();
      ASSERT_EQ(lines.size(), kept == &old_blob ? 1u : 0u);
      if (!lines.empty()) {
        EXPECT_TRUE(lines[0].starts_with("WARN " + std::string(stale_roster_text))) << lines[0];
      }
    }
  }

  // A roster published here while the clock runs behind the held stamp
  // is still stamped past it, so that the other Devices take it.
  f.clock().set_since_epoch(std::chrono::seconds(1'000'000'000));
  roster::publish_roster(f.app());
  const std::optional<roster::RosterBlob> published = queued_roster(f.app());
  ASSERT_TRUE(published);
  EXPECT_GT(published->updated_at, later.updated_at);
  EXPECT_EQ(store::load_local_store(f.app().store).value().roster_stamp, published->updated_at);
  // And a roster of another Device stamped after it applies.
  later.bots.pop_back();
  later.updated_at = published->updated_at + 1;
  apply(blobs.roster(later));
  EXPECT_EQ(f.app().roster.state.copy().bots.size(), 1u);
}

// The relay keeps one roster, the last put, so a slow put of an older
// roster can replace a newer one the other Devices never listed. The
// Device that holds the newer one must put it back, or the two Devices
// keep different rosters for good.
TEST_F(BlobApplication, AnOlderRosterOnTheRelayIsAnsweredWithTheRosterHeld) {
  f.add_bot(testing::AppFixture::sample_bot("b1", "Ann"));
  chat::Chat group = testing::AppFixture::sample_chat("c1", {"b1"});
  group.meta.kind = "group";
  f.add_chat(group);
  ASSERT_TRUE(roster::save_state(f.app()).ok());
  ASSERT_TRUE(roster::rename_chat(f.app(), "c1", std::string("Renamed here")).ok());
  const double held = f.app().roster.state.copy().roster_stamp;
  // The renamed roster went up to the relay and left the outbox.
  const std::optional<store::OutboxEntry> sent = store::peek_outbox(f.app().store).value();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(store::remove_outbox_entry(f.app().store, sent->id, f.app().roster.state.copy()).ok());
  ASSERT_FALSE(queued_roster(f.app()));

  // Another Device's roster made before the rename, put after it.
  roster::RosterBlob theirs;
  theirs.bots = {testing::AppFixture::sample_bot("b1", "Ann")};
  chat::ChatMeta titled = group.meta;
  titled.title = "Renamed there";
  theirs.chats = {titled};
  theirs.updated_at = held - 1;
  apply(blobs.roster(theirs));

  const roster::RosterState state = f.app().roster.state.copy();
  ASSERT_EQ(state.chats.size(), 1u);
  EXPECT_EQ(state.chats[0].meta.title, "Renamed here");
  const std::optional<roster::RosterBlob> published = queued_roster(f.app());
  ASSERT_TRUE(published);
  ASSERT_EQ(published->chats.size(), 1u);
  EXPECT_EQ(published->chats[0].title, "Renamed here");
  // Under the stamp held, which the other Device's is older than.
  EXPECT_EQ(published->updated_at, held);
  EXPECT_EQ(f.app().roster.state.copy().roster_stamp, held);

  // The roster held, listed back, is no reason to publish again.
  ASSERT_TRUE(store::remove_outbox_entry(f.app().store, store::peek_outbox(f.app().store).value()->id,
                                         f.app().roster.state.copy())
                  .ok());
  apply(blobs.roster(*published));
  EXPECT_FALSE(queued_roster(f.app()));
}

TEST_F(BlobApplication, AChatDeletedHereIsNotBroughtBackByItsOldChanges) {
  f.add_bot(testing::AppFixture::sample_bot("b1", "Ann"));
  f.add_chat(testing::AppFixture::sample_chat("c-deleted", {"b1"}));
  f.add_chat(testing::AppFixture::sample_chat("c-dropped", {"b1"}));
  f.add_chat(testing::AppFixture::sample_chat("c-kept", {"b1"}));
  ASSERT_TRUE(roster::save_state(f.app()).ok());
  const double before = now() - 10;
  const chat::Message in_deleted = testing::user_text("m1", "c-deleted", "old", before);
  const chat::Message in_dropped = testing::user_text("m2", "c-dropped", "old", before);
  // One chat deleted here, one dropped by another Device's roster.
  ASSERT_TRUE(roster::delete_chat(f.app(), "c-deleted").ok());
  roster::RosterBlob roster;
  roster.bots = {testing::AppFixture::sample_bot("b1", "Ann")};
  roster.chats = {testing::AppFixture::sample_chat("c-kept", {"b1"}).meta};
  roster.updated_at = f.app().roster.state.copy().roster_stamp + 1;
  apply(blobs.roster(roster));
  ASSERT_FALSE(roster::find_chat(f.app(), "c-dropped"));

  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "running");
    if (restarted) {
      f.open();
      give_machine(true);
    }
    SyncLog log;
    // One page: an old change of each chat among changes that still count.
    const std::vector<roster::BlobIn> page{
        blobs.chat(chat::UpsertOp{in_deleted}),
        blobs.chat(chat::UpsertOp{testing::user_text(restarted ? "k2" : "k1", "c-kept", "new", now())}),
        blobs.chat(chat::UpsertOp{in_dropped}),
    };
    const BlobContext given = context();
    const AppliedRun run = loop.run(apply_relay_blobs_once(given, page));
    EXPECT_TRUE(run.complete());
    EXPECT_EQ(run.passed, page.size());
    EXPECT_FALSE(roster::find_chat(f.app(), "c-deleted"));
    EXPECT_FALSE(roster::find_chat(f.app(), "c-dropped"));
    EXPECT_FALSE(stored("c-deleted", "m1"));
    EXPECT_FALSE(stored("c-dropped", "m2"));
    EXPECT_TRUE(stored("c-kept", restarted ? "k2" : "k1"));
    const Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.starts_with("WARN " + std::string(change_of_deleted_chat_text))) << line;
    }
  }

  // A message made after the deletion, by a Device that had not heard of
  // it yet, does not bring the chat back either: that Device drops the
  // chat once it hears, so both end without it.
  for (const char* chat_id : {"c-deleted", "c-dropped"}) {
    SCOPED_TRACE(chat_id);
    SyncLog log;
    const std::string message_id = std::string(chat_id) + "-later";
    apply(blobs.chat(chat::UpsertOp{testing::user_text(message_id, chat_id, "again", now() + 5)}));
    EXPECT_FALSE(roster::find_chat(f.app(), chat_id));
    EXPECT_FALSE(stored(chat_id, message_id));
    const Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN " + std::string(change_after_chat_deletion_text))) << lines[0];
  }
}

// A roster from a Device that had not heard of a deletion yet (stamped
// later, as a rename there makes it) still lists the chat: it stays
// deleted here, and the roster goes back without it, so that the other
// Device drops it too.
TEST_F(BlobApplication, ARosterThatStillListsAChatDeletedHereDoesNotBringItBack) {
  f.add_bot(testing::AppFixture::sample_bot("b1", "Ann"));
  f.add_chat(testing::AppFixture::sample_chat("c-deleted", {"b1"}));
  f.add_chat(testing::AppFixture::sample_chat("c-kept", {"b1"}));
  ASSERT_TRUE(roster::save_state(f.app()).ok());
  ASSERT_TRUE(roster::delete_chat(f.app(), "c-deleted").ok());

  roster::RosterBlob theirs;
  theirs.bots = {testing::AppFixture::sample_bot("b1", "Ann")};
  chat::ChatMeta renamed = testing::AppFixture::sample_chat("c-deleted", {"b1"}).meta;
  renamed.title = "Renamed there";
  theirs.chats = {renamed, testing::AppFixture::sample_chat("c-kept", {"b1"}).meta};
  theirs.updated_at = f.app().roster.state.copy().roster_stamp + 5;
  apply(blobs.roster(theirs));
  EXPECT_FALSE(roster::find_chat(f.app(), "c-deleted"));
  EXPECT_TRUE(roster::find_chat(f.app(), "c-kept"));
  const std::optional<roster::RosterBlob> published = queued_roster(f.app());
  ASSERT_TRUE(published);
  ASSERT_EQ(published->chats.size(), 1u);
  EXPECT_EQ(published->chats[0].id, "c-kept");
  EXPECT_GT(published->updated_at, theirs.updated_at);

  // After a restart too.
  f.open();
  give_machine(true);
  theirs.updated_at += 10;
  apply(blobs.roster(theirs));
  EXPECT_FALSE(roster::find_chat(f.app(), "c-deleted"));
}

// A relay listing an old machine blob again under a new id: the Device
// stays as its newest blob made it, running and after a restart.
TEST_F(BlobApplication, AnOldMachineBlobListedAgainRollsNoDeviceBack) {
  const roster::Device device = fresh_device();
  list(device);
  const roster::BlobIn old_blob = blobs.machine(roster::MachineBlob{device, {}});
  apply(old_blob);
  roster::Device renamed = device;
  renamed.name = "Laptop 2";
  renamed.updated_at = 200;
  apply(blobs.machine(roster::MachineBlob{renamed, {}}));
  ASSERT_EQ(roster::find_device(f.app(), device.id)->name, "Laptop 2");

  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "running");
    if (restarted) {
      f.open();
      give_machine(true);
      list(device);
    }
    SyncLog log;
    apply(with_ciphertext(blobs.raw("machine", {}), old_blob.ciphertext));
    EXPECT_EQ(roster::find_device(f.app(), device.id)->name, "Laptop 2");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("WARN " + std::string(stale_machine_blob_text) + " device=" + device.id))
        << log.lines()[0];
  }
  // A blob of the same second as the newest one still counts: turns change
  // more often than once a second.
  const roster::LiveTurn turn{"job-9", "c1", "b1", std::nullopt, std::nullopt};
  apply(blobs.machine(roster::MachineBlob{renamed, {turn}}));
  EXPECT_EQ(f.app().roster.state.copy().device_turns.at(device.id), std::vector<roster::LiveTurn>{turn});
}

// A Device unpaired on another Device leaves this one with that Device's
// roster, and none of its machine blobs brings it back, before or after a
// restart; this Device's own id in that list is passed over.
TEST_F(BlobApplication, ADeviceUnpairedElsewhereLeavesWithTheRoster) {
  const roster::Device device = fresh_device();
  list(device);
  apply(blobs.machine(roster::MachineBlob{device, {}}));
  ASSERT_TRUE(roster::find_device(f.app(), device.id).has_value());

  roster::RosterBlob incoming;
  incoming.updated_at = now();
  incoming.unpaired_devices = {device.id, *identity::this_device_id(f.app())};
  apply(blobs.roster(incoming));
  EXPECT_FALSE(roster::find_device(f.app(), device.id).has_value());
  EXPECT_EQ(f.app().roster.state.copy().unpaired_devices.count(*identity::this_device_id(f.app())), 0u);
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "running");
    if (restarted) {
      f.open();
      give_machine(true);
    }
    list(device);
    roster::Device fresh = device;
    fresh.updated_at = static_cast<std::int64_t>(now()) + 60;
    apply(blobs.machine(roster::MachineBlob{fresh, {}}));
    EXPECT_FALSE(roster::find_device(f.app(), device.id).has_value());
  }
}

// Each message change against what this Device holds of the message: only
// a newer change replaces the copy held, and a message removed here comes
// back only by a change made after its removal, running and after a
// restart. A Device that does not stamp still replaces what it wrote. An
// old removal listed again does not take away a message brought back since.
TEST_F(BlobApplication, AnOldMessageChangeNeitherReplacesANewerOneNorBringsARemovedOneBack) {
  f.add_chat(testing::AppFixture::sample_chat("c1"));
  ASSERT_TRUE(roster::save_state(f.app()).ok());
  const auto upsert = [&](std::string id, std::string text, std::optional<double> changed_at) {
    return blobs.chat(chat::UpsertOp{testing::user_text(id, "c1", text, 50), changed_at});
  };
  const auto text_of = [&](std::string_view id) -> std::string {
    const std::optional<chat::Message> message = stored("c1", id);
    return message ? std::get<chat::TextBody>(message->body).text : "(none)";
  };
  const std::string refused = "WARN " + std::string(older_message_change_text) + " chat_id=c1 message_id=";
  const roster::BlobIn first = upsert("m1", "first", 100);
  apply(first);
  apply(upsert("m1", "second", 200));
  apply(upsert("m2", "unstamped", std::nullopt));
  apply(upsert("m2", "unstamped again", std::nullopt));
  ASSERT_EQ(text_of("m2"), "unstamped again");
  apply(upsert("m3", "to remove", 300));
  const roster::BlobIn removal = blobs.chat(chat::RemoveOp{"c1", "m3"});
  apply(removal);
  ASSERT_EQ(text_of("m3"), "(none)");

  struct Case {
    std::string name;
    roster::BlobIn blob;
    std::string message_id;
    std::string text;  // what stays stored
  };
  const std::vector<Case> cases = {
      {"the first change again", with_ciphertext(blobs.raw("chat", {}), first.ciphertext), "m1", "second"},
      {"an older stamp", upsert("m1", "older", 150), "m1", "second"},
      {"the same stamp", upsert("m1", "same stamp", 200), "m1", "second"},
      {"no stamp over a stamped copy", upsert("m1", "unstamped", std::nullopt), "m1", "second"},
      {"a removed message's last change", upsert("m3", "to remove", 300), "m3", "(none)"},
      {"a removed message's unstamped change", upsert("m3", "unstamped", std::nullopt), "m3", "(none)"},
  };
  for (const bool restarted : {false, true}) {
    if (restarted) {
      f.open();
      give_machine(true);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (restarted ? ", after a restart" : ""));
      // Each refusal here is the first of its kind: none is held back.
      f.app().relay_link.bad_blobs.with_lock([](relay_link::BadBlobTally& tally) { tally = {}; });
      SyncLog log;
      apply(with_ciphertext(blobs.raw("chat", {}), c.blob.ciphertext));
          EXPECT_EQ(text_of(c.message_id), c.text);
      EXPECT_EQ(log.lines(), Lines{refused + c.message_id});
    }
  }
  // Newer changes still apply, the removed message's too.
  const double later = now() + 5;
  apply(upsert("m1", "third", 201));
  apply(upsert("m3", "made after the removal", later));
  EXPECT_EQ(text_of("m1"), "third");
  EXPECT_EQ(text_of("m3"), "made after the removal");
  // The removal listed again does not take away the message brought back.
  {
    SyncLog log;
    apply(with_ciphertext(blobs.raw("chat", {}), removal.ciphertext));
    EXPECT_EQ(text_of("m3"), "made after the removal");
    EXPECT_EQ(log.lines(), Lines{"WARN " + std::string(older_message_removal_text) + " chat_id=c1 message_id=m3"});
  }

  // A change made here goes past the stamp held, even one from a clock far
  // ahead, so the other Devices take it as the newer.
  testing::drain_outbox(f.app());
  // The one chat change the outbox holds, opened.
  const auto only_sent = [&]() -> std::optional<chat::ChatBlob> {
    const std::vector<store::OutboxEntry> queued = testing::drain_outbox(f.app());
    if (queued.size() != 1u) return std::nullopt;
    Result<chat::ChatBlob> sent = sealing::open_chat_blob(
        sealing::AccountKey(testing::AppFixture::test_account_key()), sealing::kind_chat, queued[0].ciphertext);
    if (!sent.ok()) return std::nullopt;
    return std::move(*sent);
  };
  chat::Message edited = *stored("c1", "m3");
  std::get<chat::TextBody>(edited.body).text = "edited here";
  ASSERT_TRUE(roster::store_message(f.app(), edited, true).ok());
  const std::optional<chat::ChatBlob> sent = only_sent();
  ASSERT_TRUE(sent.has_value()) << "one chat change, sealed under the account key";
  const auto* op = std::get_if<chat::UpsertOp>(&*sent);
  ASSERT_NE(op, nullptr);
  ASSERT_TRUE(op->changed_at.has_value());
  EXPECT_GT(*op->changed_at, later);
  EXPECT_EQ(*store::read_message_stamp(f.app().store, "m3"), op->changed_at);

  // So does a removal made here: its op carries a stamp past the change's.
  ASSERT_TRUE(roster::remove_message(f.app(), "c1", "m3", true).ok());
  const std::optional<chat::ChatBlob> removal_sent = only_sent();
  ASSERT_TRUE(removal_sent.has_value()) << "one chat change, sealed under the account key";
  const auto* remove_op = std::get_if<chat::RemoveOp>(&*removal_sent);
  ASSERT_NE(remove_op, nullptr);
  ASSERT_TRUE(remove_op->changed_at.has_value());
  EXPECT_GT(*remove_op->changed_at, *op->changed_at);
}

struct JobBlobs : BlobApplication {
  JobBlobs() {
    roster::Bot bot = testing::AppFixture::sample_bot("bot-1");
    bot.runner_id = own_id();
    f.add_bot(bot);
    f.add_chat(testing::AppFixture::sample_chat("chat-1", {"bot-1"}));
  }
  std::vector<std::string> started() {
    std::vector<std::string> ids;
    for (const roster::Job& job : f.turns().jobs()) ids.push_back(job.id);
    return ids;
  }
  // Whether the blob started a turn.
  bool apply_and_count(const roster::BlobIn& blob) {
    const std::size_t before = started().size();
    apply(blob);
    loop.run_until_idle();
    return started().size() == before + 1;
  }
};

// Each job blob against what it leads to: a started turn and its blob
// deleted once done, or a refusal with its reason and the blob deleted.
TEST_F(JobBlobs, OnlyAFreshSignedJobOfThisIdentityStartsATurn) {
  know_sender();
  const double now = this->now();
  struct Case {
    std::string name;
    std::function<roster::BlobIn()> blob;
    std::string reason;  // empty: the job runs
  };
  const keys::MachineKeys stranger = keys::generate_machine_keys();
  const Case cases[] = {
      {"valid", [&] { return blobs.job(blobs.sample_job("job-ok", now)); }, ""},
      // The relay lists a key of its own: presence, never trust.
      {"listed by the relay only", [&] {
         const keys::MachineKeys listed = keys::generate_machine_keys();
         f.app().roster.state.with_lock([&](roster::RosterState& s) {
           s.machine_registered_at[listed.signing_public_key_text()] = 1;
           s.machine_box_keys[listed.signing_public_key_text()] = listed.box_public_key_text();
           s.online_machines.insert(listed.signing_public_key_text());
         });
         testing::BlobFactory other(testing::AppFixture::test_account_key(), machine.box_public_key_text());
         other.set_sender(listed);
         return other.job(other.sample_job("job-listed", now));
       }, "the sender is not a machine of this identity"},
      // Unpaired here while the relay goes on listing it.
      {"unpaired Device still listed", [&] {
         const keys::MachineKeys unpaired = keys::generate_machine_keys();
         roster::Device device;
         device.id = unpaired.signing_public_key_text();
         device.box_pubkey = unpaired.box_public_key_text();
         f.app().roster.state.with_lock([&](roster::RosterState& s) {
           s.devices.push_back(device);
           s.machine_registered_at[device.id] = 1;
         });
         testing::BlobFactory other(testing::AppFixture::test_account_key(), machine.box_public_key_text());
         other.set_sender(unpaired);
         EXPECT_TRUE(apply_and_count(other.job(other.sample_job("job-paired", now))));
         f.app().roster.state.with_lock([&](roster::RosterState& s) {
           std::erase_if(s.devices, [&](const roster::Device& d) { return d.id == device.id; });
         });
         return other.job(other.sample_job("job-unpaired", now));
       }, "the sender is not a machine of this identity"},
      {"bad signature", [&] {
         roster::Job job = blobs.sample_job("job-bad", now);
         signing::sign_job(blobs.sender(), job);
         job.bot_id = "bot-2";
         return blobs.job(job, false);
       }, "the signature is not the sender's"},
      {"stranger", [&] {
         testing::BlobFactory other(testing::AppFixture::test_account_key(), machine.box_public_key_text());
         other.set_sender(stranger);
         return other.job(other.sample_job("job-stranger", now));
       }, "the sender is not a machine of this identity"},
      {"old", [&] { return blobs.job(blobs.sample_job("job-old", now - 8 * 86400)); },
       "the job's time is more than 7 days from now"},
      {"ahead", [&] { return blobs.job(blobs.sample_job("job-ahead", now + 8 * 86400)); },
       "the job's time is more than 7 days from now"},
      {"replayed under a new blob id", [&] { return blobs.job(blobs.sample_job("job-ok", now)); },
       "this job was already handled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const roster::BlobIn blob = c.blob();
    const std::size_t before = started().size();
    // Each refusal here is the first of its kind: none is held back.
    f.app().relay_link.bad_blobs.with_lock([](relay_link::BadBlobTally& tally) { tally = {}; });
    SyncLog log;
    apply(blob);
    loop.run_until_idle();
    const Lines lines = log.lines();
    if (c.reason.empty()) {
      EXPECT_EQ(started().size(), before + 1);
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    } else {
      EXPECT_EQ(started().size(), before);
      ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
      EXPECT_TRUE(lines[0].starts_with("WARN refused a job signer=")) << lines[0];
      EXPECT_TRUE(lines[0].ends_with("reason=" + c.reason)) << lines[0];
    }
    const auto deleted = f.job_blobs().deleted();
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), blob.id), deleted.end());
  }
  EXPECT_EQ(started(), (Lines{"job-ok", "job-paired"}));
}

TEST_F(JobBlobs, AHandledJobStaysRefusedAfterARestart) {
  know_sender();
  const roster::Job job = blobs.sample_job("job-once", now());
  apply(blobs.job(job));
  loop.run_until_idle();
  f.open();
  give_machine(true);
  know_sender();
  SyncLog log;
  apply(blobs.job(job));
  EXPECT_EQ(f.turns().jobs().size(), 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].ends_with("reason=this job was already handled"));
  const auto rows = testing::run_shell_command(
      "sqlite3 " + testing::shell_quote(data_folder::database_path(f.home()).string()) +
      " \"SELECT kind, id, signer = '" + blobs.sender_id() + "' FROM handled_records\"");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(*rows, "job|job-once|1\n");
}

TEST_F(JobBlobs, ABridgeJobIsRefused) {
  // The SAP bridge's signer is this Device's own bridge key, which the
  // state holds; here the bridge signs with the peer's key.
  know_sender();
  ASSERT_TRUE(sap::install_sap_state(f.app(), "http://127.0.0.1:1").ok());
  auto state = sap::open_sap_state(f.app());
  ASSERT_TRUE(state.ok());
  (*state)->stored.with_lock([&](sap::Stored& stored) {
    stored.bridge.emplace();
    stored.bridge->sign = blobs.sender_id();
  });
  SyncLog log;
  const roster::BlobIn blob = blobs.job(blobs.sample_job("job-bridge", now()));
  apply(blob);
  EXPECT_TRUE(f.turns().jobs().empty());
  EXPECT_EQ(log.lines(), Lines{"WARN refused a job signer=" + blobs.sender_id() + " reason=a bridge does not start turns"});
  EXPECT_EQ(f.job_blobs().deleted(), Lines{blob.id});
}

TEST_F(JobBlobs, AJobOfABridgePairedElsewhereIsRefused) {
  // Another Device paired the bridge and published it: "server" is the os
  // of no other Device, and this computer's SAP state knows no bridge.
  roster::Device bridge = testing::AppFixture::sample_device(blobs.sender_id(), "Kelvane Gateway");
  bridge.os = "server";
  f.add_device(bridge);
  SyncLog log;
  const roster::BlobIn blob = blobs.job(blobs.sample_job("job-bridge", now()));
  apply(blob);
  EXPECT_TRUE(f.turns().jobs().empty());
  EXPECT_EQ(log.lines(), Lines{"WARN refused a job signer=" + blobs.sender_id() + " reason=a bridge does not start turns"});
}

TEST_F(JobBlobs, AnUnreadableJobStaysOnTheRelay) {
  SyncLog log;
  apply(blobs.raw("job", std::vector<std::uint8_t>(80, 1)));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(f.job_blobs().deleted().empty());
}

// A result counts only for its sent job, and only when the Runner the job
// went to signed it and is still in the roster: a key the relay lists, an
// unsigned result or the Runner once unpaired count for nothing.
TEST_F(JobBlobs, ResultsCountOnlyForTheirSentJobAndCancelsStopRunningJobs) {
  know_sender();
  store::SentJob sent;
  sent.id = "job-sent";
  sent.chat_id = "chat-1";
  sent.bot_id = "bot-1";
  sent.runner_id = blobs.sender_id();
  sent.sent_at = now();
  ASSERT_TRUE(store::record_sent_job(f.app().store, sent).ok());
  const keys::MachineKeys runner = blobs.sender();
  const keys::MachineKeys stranger = keys::generate_machine_keys();
  f.app().roster.state.with_lock([&](roster::RosterState& s) {
    s.machine_box_keys[stranger.signing_public_key_text()] = stranger.box_public_key_text();
    s.online_machines.insert(stranger.signing_public_key_text());
  });
  const std::string nobody_waits = "DEBUG dropping a job result nobody waits for job_id=";
  const std::string refused = "WARN refused a job result job_id=job-sent reason=";
  struct Case {
    std::string name;
    roster::JobResult result;
    std::function<void(JobBlobs&)> arrange;
    bool sign;
    std::string log;  // empty: delivered
  };
  const auto by = [](keys::MachineKeys keys) { return [keys](JobBlobs& t) { t.blobs.set_sender(keys); }; };
  const Case cases[] = {
      {"another chat", {"job-sent", "chat-2", "bot-1", "sent"}, by(runner), true, nobody_waits + "job-sent"},
      {"another bot", {"job-sent", "chat-1", "bot-2", "sent"}, by(runner), true, nobody_waits + "job-sent"},
      {"no such job", {"job-none", "chat-1", "bot-1", "sent"}, by(runner), true, nobody_waits + "job-none"},
      {"a key the relay lists", {"job-sent", "chat-1", "bot-1", "sent"}, by(stranger), true,
       refused + "the signature is not the sender's"},
      {"unsigned", {"job-sent", "chat-1", "bot-1", "sent"}, by(runner), false, refused + "unsigned"},
      {"its Runner", {"job-sent", "chat-1", "bot-1", "pass"}, by(runner), true, ""},
      {"its Runner once unpaired",
       {"job-sent", "chat-1", "bot-1", "pass"},
       [&](JobBlobs& t) {
         t.blobs.set_sender(runner);
         t.f.app().roster.state.with_lock([&](roster::RosterState& s) {
           std::erase_if(s.devices, [&](const roster::Device& d) { return d.id == runner.signing_public_key_text(); });
         });
       },
       true, refused + "the job's Runner is not a Device of this identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    OneshotReceiver<std::string> waiting = jobs::expect_job_result(f.app(), "job-sent");
    SyncLog log;
    const roster::BlobIn blob = blobs.job_result(c.result, c.sign);
    apply(blob);
    loop.run_until_idle();
    EXPECT_EQ(waiting.try_receive().has_value(), c.log.empty());
    EXPECT_EQ(log.lines(), c.log.empty() ? Lines{} : Lines{c.log});
    EXPECT_EQ(f.job_blobs().deleted().back(), blob.id);
  }
  blobs.set_sender(runner);

  CancellationToken running;
  f.app().jobs.running_turns.with_lock([&](std::map<std::string, jobs::RunningTurn>& turns) {
    jobs::RunningTurn turn;
    turn.cancel = running;
    turns.emplace("job-here", std::move(turn));
  });
  const roster::BlobIn unknown = blobs.job_cancel({"job-elsewhere"});
  apply(unknown);
  EXPECT_FALSE(running.is_cancelled());
  const roster::BlobIn cancel = blobs.job_cancel({"job-here"});
  apply(cancel);
  loop.run_until_idle();
  EXPECT_TRUE(running.is_cancelled());
  const auto deleted = f.job_blobs().deleted();
  EXPECT_EQ(Lines(deleted.end() - 2, deleted.end()), (Lines{unknown.id, cancel.id}));
}

TEST_F(BlobApplication, RequestsAndResponsesAreConsumedUntilTheyCanBeAnswered) {
  SyncLog log;
  roster::Request request;
  request.id = "req-1";
  request.verb = "memory.read";
  request.requested_by = blobs.sender_id();
  request.created_at = now();
  const roster::BlobIn asked = blobs.request(request);
  const roster::BlobIn answered = blobs.response(roster::Response{"req-9", json::Value(), std::nullopt});
  apply(asked);
  apply(answered);
  loop.run_until_idle();
  EXPECT_EQ(log.lines(), Lines{"DEBUG requests are not answered by this build yet verb=memory.read id=req-1"});
  EXPECT_EQ(f.job_blobs().deleted(), (Lines{asked.id, answered.id}));
}

}  // namespace
}  // namespace zelto::sync

namespace zelto::sync {
namespace {

// Another implementation of the same sealing (libsodium through PyNaCl, and
// Ed25519 from python3-cryptography) seals a chat upsert whose base64url
// ends in "==", a roster and a signed job.
constexpr std::string_view foreign_sealer = R"PY(
import base64, json, sys
import nacl.bindings, nacl.public, nacl.utils
from cryptography.hazmat.primitives.asymmetric import ed25519
from cryptography.hazmat.primitives import serialization

def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))

def b64e(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")

given = json.load(open(sys.argv[1]))
key = b64d(given["account_key"])

def envelope(kind, plain):
    nonce = nacl.utils.random(24)
    return nonce + nacl.bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(plain.encode(), kind.encode(), nonce, key)

signer = ed25519.Ed25519PrivateKey.generate()
public = signer.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
signing_text = given["job"].replace("REQUESTER", b64e(public))
job = json.loads(signing_text)
job["signature"] = b64e(signer.sign(signing_text.encode()))
box = nacl.public.SealedBox(nacl.public.PublicKey(b64d(given["box_pubkey"])))
print(json.dumps({
    "chat": b64e(envelope("chat", given["chat"])) + "==",
    "roster": b64e(envelope("roster", given["roster"])),
    "job": b64e(box.encrypt(json.dumps(job, separators=(",", ":")).encode())),
    "signer": b64e(public),
}))
)PY";

TEST_F(JobBlobs, BlobsSealedElsewhereApplyLikeOurOwn) {
  roster::Job job = blobs.sample_job("job-foreign", now());
  job.requested_by = "REQUESTER";
  roster::RosterBlob roster_blob;
  roster_blob.bots = {testing::AppFixture::sample_bot("bot-1"), testing::AppFixture::sample_bot("bot-9", "Nine")};
  roster_blob.bots[0].runner_id = own_id();
  roster_blob.chats = {testing::AppFixture::sample_chat("chat-1", {"bot-1"}).meta};
  json::Object input;
  input.set("account_key", encode_base64url(testing::AppFixture::test_account_key()));
  input.set("box_pubkey", machine.box_public_key_text());
  input.set("chat", chat::chat_blob_json(chat::UpsertOp{testing::user_text("m-py", "chat-1", "from python", 5)}));
  input.set("roster", roster::roster_blob_json(roster_blob));
  input.set("job", roster::job_signing_bytes(job));
  const Result<std::string> sealed = testing::run_python_oracle(foreign_sealer, json::write_compact(json::Value(input)));
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  const json::Value out = json::parse(*sealed).value();
  const auto text = [&](const char* name) { return out.find(name)->as_string(); };
  ASSERT_TRUE(text("chat").ends_with("=="));
  f.add_device(testing::AppFixture::sample_device(text("signer"), "python"));

  apply(roster::BlobIn{"py-roster", "roster", std::nullopt, 1, text("roster"), 0});
  apply(roster::BlobIn{"py-chat", "chat", std::nullopt, 2, text("chat"), 0});
  apply(roster::BlobIn{"py-job", "job", std::nullopt, 3, text("job"), 0});
  loop.run_until_idle();
  EXPECT_TRUE(roster::find_bot(f.app(), "bot-9"));
  EXPECT_TRUE(stored("chat-1", "m-py"));
  ASSERT_EQ(f.turns().jobs().size(), 1u);
  EXPECT_EQ(f.turns().jobs()[0].requested_by, text("signer"));
}

}  // namespace
}  // namespace zelto::sync
