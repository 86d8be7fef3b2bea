/*
 * Exercises the way from a roster change to its three outlets: the local store, the event stream
 * to clients and the outbox of sealed blobs for the relay. A RosterEdit commit saves, broadcasts
 * roster.changed and queues a sealed roster, and the tests switch off one condition at a time (a
 * client, the mute flag, the account key, the sealer) to show which outlets still work. Further
 * tests cover the outbox with its list of applied blob ids, attachment uploads, the status
 * snapshot and script usage. The fixture's event reader empties what it returns, so each check
 * sees what came since the last one.
 */
#include "runner/src/state/relay_link/attachment_uploads.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/shell_command.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/short_fingerprint.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;

// The outbox rows in queue order: "{id or kind}:{slot}".
std::string outbox_rows(app::App& app) {
  // A row reads kind:slot:group, with a dash for NULL, as in roster:roster:-. Without coalesce a
  // NULL would turn the whole joined text NULL and group_concat would skip the row. The inner
  // query puts the rows in queue order before they are joined. The result comes back as a quoted
  // SQL literal, hence the single quotes in the expected texts.
  return testing::query_text(app.store,
                             "SELECT group_concat(kind || ':' || coalesce(slot_name, '-') || ':' || "
                             "coalesce(group_name, '-'), ' ') FROM (SELECT * FROM outbox ORDER BY position)");
}

std::int64_t outbox_count(app::App& app) { return testing::query_integer(app.store, "SELECT count(*) FROM outbox"); }

TEST(Events, WithoutAClientEveryEventIsDroppedWithoutAWord) {
  AppFixture f;
  // Drops the fixture's own subscription, which leaves the stream with no receiver; sending must
  // then neither fail the commit nor log.
  f.unsubscribe();
  testing::LogCapture log;
  broadcast_event(f.app(), roster::RelayStatusEvent{});
  EXPECT_TRUE(RosterEdit(f.app()).commit().ok());
  EXPECT_EQ(f.app().events.receiver_count(), 0u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(Events, AnEventIsWrittenOnceAndItsTextSharedByEveryClient) {
  AppFixture f;
  BroadcastReceiver<roster::SharedEvent> first = f.app().events.subscribe();
  BroadcastReceiver<roster::SharedEvent> second = f.app().events.subscribe();
  const roster::Event event = roster::RelayStatusEvent{};
  broadcast_event(f.app(), event);
  const auto a = first.try_receive();
  const auto b = second.try_receive();
  ASSERT_TRUE(a && b);
  const auto& shared_a = std::get<roster::SharedEvent>(*a);
  const auto& shared_b = std::get<roster::SharedEvent>(*b);
  // Compares the pointers, not the characters: both clients must hold the same string object, so
  // the event is turned into JSON once however many clients listen.
  EXPECT_EQ(shared_a.text.get(), shared_b.text.get());
  EXPECT_EQ(*shared_a.text, roster::event_json(event));
  EXPECT_EQ(f.take_events(), std::vector<std::string>{roster::event_json(event)});
}

TEST(Events, MuteDropsTheRosterMessageAndUsageEventsOnly) {
  struct Case {
    roster::Event event;
    bool delivered_while_muted;
  };
  const Case cases[] = {
      {roster::RosterChangedEvent{}, false},
      {roster::MessageAddedEvent{}, false},
      {roster::MessageUpdatedEvent{}, false},
      {roster::MessageRemovedEvent{}, false},
      {roster::ChatRemovedEvent{}, false},
      {roster::ChatUsageEvent{}, false},
      {roster::JobStartedEvent{}, true},
      {roster::JobFinishedEvent{}, true},
      {roster::JobRetryEvent{}, true},
      {roster::RelayStatusEvent{}, true},
      {roster::SnapshotEvent{json::Object{}}, true},
      {roster::IdentityChangedEvent{}, true},
  };
  AppFixture f;
  for (const auto& c : cases) {
    const std::string name(roster::event_name_text(roster::event_name(c.event)));
    // Each event is sent unmuted first. That pass shows the event can arrive at all, so its
    // absence in the muted pass is due to the flag.
    for (const bool muted : {false, true}) {
      f.app().relay_link.muted = muted;
      broadcast_event(f.app(), c.event);
      const auto names = f.take_event_names();
      const bool delivered = names == std::vector<std::string>{name};
      EXPECT_EQ(delivered, !muted || c.delivered_while_muted) << name << (muted ? " muted" : "");
    }
  }
}

TEST(Events, WhileMutedTheRosterPatternSkipsItsSaveButStillPublishes) {
  AppFixture f;
  f.give_machine_record();
  f.app().relay_link.muted = true;
  f.add_bot(AppFixture::sample_bot("b1"));
  EXPECT_TRUE(RosterEdit(f.app()).commit().ok());
  EXPECT_TRUE(f.take_event_names().empty());
  // The bot is in memory but has no row: a muted commit reports success without saving. The roster
  // is queued for the relay all the same.
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM bots"), 0);
  EXPECT_EQ(outbox_rows(f.app()), "'roster:roster:-'");
  f.app().relay_link.muted = false;
  // The save writes the state as it stands in memory, so this commit, which edits nothing itself,
  // also stores the bot added while muted.
  EXPECT_TRUE(RosterEdit(f.app()).commit().ok());
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM bots"), 1);
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"});
}

TEST(Events, RosterChangedCarriesItsSevenMembersInOrder) {
  AppFixture f;
  f.give_machine_record();
  f.add_bot(AppFixture::sample_bot("b1"));
  chat::Chat chat = AppFixture::sample_chat("c1", {"b1"});
  chat.unread_count = 2;
  chat.usage = chat::ChatUsage{};
  // Compactions belong to the chat in memory but must not reach clients; the check further down
  // looks for the word anywhere in the event.
  chat.compactions.push_back(chat::Compaction{"b1", "summary", "m1", 10, 1});
  f.add_chat(chat);
  EXPECT_TRUE(RosterEdit(f.app()).commit().ok());
  const auto events = f.take_events();
  ASSERT_EQ(events.size(), 1u);
  const std::string& text = events[0];
  EXPECT_TRUE(text.starts_with(R"({"event":"roster.changed","data":{"devices":[)")) << text;
  std::size_t at = 0;
  for (const char* key : {"\"devices\":", "\"bots\":", "\"chats\":", "\"routines\":", "\"auto_review\":",
                          "\"providers\":", "\"models\":"}) {
    // Each search starts where the last key was found, so a key that comes too early in the text
    // is not found and the test fails.
    const std::size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  EXPECT_NE(text.find(R"("unread_count":2,"usage":{)"), std::string::npos) << text;
  EXPECT_EQ(text.find("compactions"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"kind":"deepseek","is_connected":false,"detail":"Not connected"})"), std::string::npos);
  EXPECT_NE(text.find(R"("models":[{"id":"deepseek-test","levels":["off","low","high"],"name":"DeepSeek Test","provider":"deepseek"},{"id":"claude-test","levels":[],"name":"Claude Test","provider":"anthropic"}]})"),
            std::string::npos)
      << text;
}

// A client gets roster.changed from a rename while other announcements go
// out from other threads at once (a message that moved an unread count, a
// chat read, a Device online): the title it shows never goes back.
TEST(Events, RosterChangedFromSeveralThreadsNeverCarriesAnOlderTitleAfterANewerOne) {
  AppFixture f;
  // The sample title does not start with R-, so events sent before the first rename are passed
  // over below.
  f.add_chat(AppFixture::sample_chat("c-renamed", {"b1", "b2"}));
  BroadcastReceiver<SharedEvent> client = f.app().events.subscribe();
  constexpr int renames = 150;
  std::atomic<bool> renamed{false};
  std::vector<std::thread> announcers;
  // Three threads announce without pause until the last rename is done, to give an announcement
  // built from an older title every chance to go out after a newer one.
  for (int t = 0; t < 3; ++t) {
    announcers.emplace_back([&] {
      while (!renamed.load()) announce_roster_changed(f.app());
    });
  }
  std::thread renamer([&] {
    for (int i = 1; i <= renames; ++i) EXPECT_TRUE(rename_chat(f.app(), "c-renamed", fmt::format("R-{}", i)).ok());
    renamed.store(true);
  });
  int newest = 0;
  std::vector<std::string> went_back;
  // Drains what has arrived and returns. The ASSERT inside ends just this lambda, not the test.
  const auto read_events = [&] {
    while (auto item = client.try_receive()) {
      // The stream can yield something other than an event; such an item carries no title and is
      // skipped.
      const auto* event = std::get_if<SharedEvent>(&*item);
      if (event == nullptr) continue;
      const Result<json::Value> frame = json::parse(*event->text);
      ASSERT_TRUE(frame.ok()) << *event->text;
      const json::Value* name = frame->find("event");
      if (name == nullptr || !name->is_string() || name->as_string() != "roster.changed") continue;
      for (const json::Value& chat : frame->find("data")->find("chats")->as_array()) {
        const json::Value* id = chat.find("id");
        const json::Value* title = chat.find("title");
        if (id == nullptr || !id->is_string() || id->as_string() != "c-renamed") continue;
        if (title == nullptr || !title->is_string() || !title->as_string().starts_with("R-")) continue;
        const int number = std::stoi(title->as_string().substr(2));
        // Equal numbers are fine, since the announcers repeat the current title many times. A
        // fault would be R-7 arriving once R-8 has been seen.
        if (number < newest) went_back.push_back(fmt::format("R-{} after R-{}", number, newest));
        newest = std::max(newest, number);
      }
    }
  };
  while (!renamed.load()) read_events();
  renamer.join();
  for (std::thread& announcer : announcers) announcer.join();
  // After the joins nothing more is sent, so this last read picks up what came after the loop
  // ended. Without it the final title, R-150, could be missed.
  read_events();
  EXPECT_TRUE(went_back.empty()) << ::testing::PrintToString(went_back);
  EXPECT_EQ(newest, renames);
}

TEST(Events, WithoutAUsableAccountKeyTheStoreIsWrittenAndNothingQueued) {
  for (const char* dek : {"", "not base64!", "AAAA"}) {
    AppFixture f;
    // An empty entry runs without a machine record. For the others the record must be given first,
    // because the next step writes through it to replace the key.
    if (*dek != '\0') {
      f.give_machine_record();
      f.app().identity.machine.with_lock([&](auto& m) { m->account_dek = dek; });
    }
    f.add_bot(AppFixture::sample_bot("b1"));
    EXPECT_TRUE(RosterEdit(f.app()).commit().ok());
    EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM bots"), 1) << dek;
    EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"}) << dek;
    EXPECT_EQ(outbox_count(f.app()), 0) << dek;
    // The sealer is not even called, so the key is found unusable before any sealing is tried.
    EXPECT_TRUE(f.sealer().calls().empty()) << dek;
  }
}

TEST(Events, TheRosterBlobIsSealedUnderTheAccountKey) {
  AppFixture f;
  f.give_machine_record();
  f.add_bot(AppFixture::sample_bot("b1"));
  chat::Chat chat = AppFixture::sample_chat("c1", {"b1"});
  chat.unread_count = 3;
  f.add_chat(chat);
  // Publishes directly, without the save and the event that a RosterEdit commit brings.
  publish_roster(f.app());
  const auto calls = f.sealer().calls_for("roster");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].key, encode_base64url(AppFixture::test_account_key()));
  EXPECT_TRUE(calls[0].plaintext.starts_with(R"({"bots":[{"id":"b1")")) << calls[0].plaintext;
  // The unread count goes to clients in roster.changed but is left out of the blob meant for the
  // relay.
  EXPECT_EQ(calls[0].plaintext.find("unread_count"), std::string::npos);
  EXPECT_NE(calls[0].plaintext.find(R"("updated_at":1700000000)"), std::string::npos) << calls[0].plaintext;
}

TEST(Events, ASealingFailureIsLoggedAndQueuesNothing) {
  AppFixture f;
  f.give_machine_record();
  // Fails one sealing. The commit still succeeds, because the local save does not depend on the
  // relay copy; the failure shows up in the log alone.
  f.sealer().fail_next(1);
  testing::LogCapture log("zelto=error");
  EXPECT_TRUE(RosterEdit(f.app()).commit().ok());
  EXPECT_EQ(outbox_count(f.app()), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("encrypting roster error=encryption failed"), std::string::npos) << log.lines()[0];
}

TEST(Events, ANewerRosterTakesTheWaitingOnesPlace) {
  AppFixture f;
  f.give_machine_record();
  // Queued ahead of the roster, with a job_result queued behind it later, so that the roster sits
  // in the middle and its position can be checked.
  ASSERT_TRUE(relay_link::queue_envelope(f.app(), "job", "dev-1", {1}).ok());
  EXPECT_TRUE(RosterEdit(f.app()).commit().ok());
  const std::string first_roster_id =
      testing::query_text(f.app().store, "SELECT id FROM outbox WHERE kind = 'roster'");
  ASSERT_TRUE(relay_link::queue_envelope(f.app(), "job_result", std::nullopt, {2}).ok());
  f.add_bot(AppFixture::sample_bot("b1"));
  EXPECT_TRUE(RosterEdit(f.app()).commit().ok());
  // The second roster stands between job and job_result, where the first one was, rather than at
  // the end. Its id is new all the same, as the check below shows.
  EXPECT_EQ(outbox_rows(f.app()), "'job:-:- roster:roster:- job_result:-:-'");
  const std::string second_roster_id =
      testing::query_text(f.app().store, "SELECT id FROM outbox WHERE kind = 'roster'");
  EXPECT_NE(first_roster_id, second_roster_id);
  // Both roster ids count as applied, in memory and in the store, newest
  // last; the job sealed to dev-1 does not (the relay hands it to dev-1
  // only, so it never comes back here).
  const auto applied = f.app().roster.state.copy().applied_blobs;
  // The third id is that of the job_result, which was queued without a recipient.
  ASSERT_EQ(applied.size(), 3u);
  // query_text returned the id as a quoted literal, so the plain id from memory needs quotes to
  // compare.
  EXPECT_EQ("'" + applied.back() + "'", second_roster_id);
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM applied_blobs"), 3);
  // The sqlite3 shell reads the same from outside the code under test.
  const auto shell = testing::run_shell_command(
      "sqlite3 -readonly " + testing::shell_quote(f.app().store.path().string()) +
      " \"SELECT kind, coalesce(slot_name, '') FROM outbox ORDER BY position;"
      " SELECT count(*) FROM applied_blobs; SELECT id FROM applied_blobs ORDER BY position DESC LIMIT 1;\"");
  ASSERT_TRUE(shell.ok()) << shell.error().full_text();
  EXPECT_EQ(*shell, "job|\nroster|roster\njob_result|\n3\n" + applied.back() + "\n");
}

TEST(Events, RememberAppliedBlobMovesARepeatAndKeepsTheNewest2000) {
  store::RosterState state;
  for (int i = 0; i < 2000; ++i) relay_link::remember_applied_blob(state, "id-" + std::to_string(i));
  // A repeat moves to the back without growing the list: id-5 becomes the newest, the size stays
  // 2000 and id-0 is still the oldest.
  relay_link::remember_applied_blob(state, "id-5");
  EXPECT_EQ(state.applied_blobs.size(), 2000u);
  EXPECT_EQ(state.applied_blobs.back(), "id-5");
  EXPECT_EQ(state.applied_blobs.front(), "id-0");
  // The 2001st distinct id pushes out the oldest, id-0, and id-1 moves to the front.
  relay_link::remember_applied_blob(state, "id-2000");
  EXPECT_EQ(state.applied_blobs.size(), 2000u);
  EXPECT_EQ(state.applied_blobs.front(), "id-1");
  EXPECT_EQ(state.applied_blobs.back(), "id-2000");
}

// Several ids at once leave the held ids as one call per id would: moved
// repeats, an id twice in the batch, and the newest 2000 kept.
TEST(Events, RememberingABatchLeavesWhatOneCallPerIdLeaves) {
  // The first batch moves id-3 and adds two ids, which pushes out id-0 and id-1. The second names
  // new-1 twice and must end in id-7, new-1, new-2, as the later mention decides the place. The
  // third moves ids without dropping one, and the empty batch changes nothing.
  const std::vector<std::vector<std::string>> batches = {
      {"id-3", "new-1", "new-2"},
      {"new-1", "id-7", "new-1", "new-2"},
      {"id-0", "id-1999"},
      {},
  };
  for (const auto& batch : batches) {
    store::RosterState one_by_one;
    for (int i = 0; i < 2000; ++i) relay_link::remember_applied_blob(one_by_one, "id-" + std::to_string(i));
    store::RosterState together = one_by_one;
    for (const std::string& id : batch) relay_link::remember_applied_blob(one_by_one, id);
    // The views point into batch, which has to outlive the call.
    const std::vector<std::string_view> ids(batch.begin(), batch.end());
    relay_link::remember_applied_blobs(together, ids);
    EXPECT_EQ(together.applied_blobs, one_by_one.applied_blobs) << ::testing::PrintToString(batch);
  }
}

TEST(Events, AFailedQueueForgetsTheIdAgainAndLogsTheKind) {
  AppFixture f;
  store::OutboxEntry entry{"blob-1", "job", std::nullopt, {1}, std::nullopt, false, std::nullopt};
  ASSERT_TRUE(relay_link::enqueue_outbox_entry(f.app(), entry).ok());
  testing::LogCapture log("zelto=error");
  // Changes the kind and keeps the id, so the second call tries to queue blob-1 again. The new
  // kind also tells the log line of this call from the first.
  entry.kind = "job_cancel";
  const Status again = relay_link::enqueue_outbox_entry(f.app(), entry);
  EXPECT_FALSE(again.ok());
  const auto applied = f.app().roster.state.copy().applied_blobs;
  // An id is remembered as applied along with queueing; when queueing fails it is taken out again,
  // and no copy of blob-1 is left.
  EXPECT_EQ(std::count(applied.begin(), applied.end(), "blob-1"), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("queueing relay blob"), std::string::npos);
  EXPECT_NE(log.lines()[0].find("kind=job_cancel"), std::string::npos) << log.lines()[0];
}

TEST(Events, QueueingWakesTheSyncTask) {
  AppFixture f;
  EXPECT_TRUE(f.wakes_sync([&] { ASSERT_TRUE(relay_link::queue_envelope(f.app(), "job", std::nullopt, {1}).ok()); }));
  const std::uint64_t before = f.app().sync_wake.generation();
  EXPECT_TRUE(f.wakes_sync([&] { relay_link::wake_sync(f.app()); }));
  EXPECT_EQ(f.app().sync_wake.generation(), before + 1);
  // One rebuild after both calls, so queueing and wake_sync do not each rebuild the relay client.
  EXPECT_EQ(f.relay().client_rebuilds.load(), 1);
}

TEST(Events, UploadAttachment) {
  AppFixture f;
  f.folder().write("files/att-1", "picture bytes");
  // A real file at the place ../identity.json would lead to from the files folder. The refusal
  // below must therefore come from the id check and not from a missing file.
  f.folder().write("identity.json", "secret");
  // No account key: nothing to do.
  EXPECT_TRUE(relay_link::upload_attachment(f.app(), std::string("c1"), "att-1").ok());
  EXPECT_EQ(outbox_count(f.app()), 0);

  f.give_machine_record();
  const Status missing = relay_link::upload_attachment(f.app(), std::string("c1"), "att-2");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  // Ids that are empty, are dots or hold a slash, backslash or colon are refused, and so is the
  // name of an inline.json companion. The error differs from that of a well-formed id without a
  // file, such as att-2 above.
  for (const char* id : {"../identity.json", "", ".", "..", "a/b", "a\\b", "a:b", "att-1.inline.json"}) {
    const Status refused = relay_link::upload_attachment(f.app(), std::string("c1"), id);
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error().message(), "Invalid attachment id") << id;
  }
  EXPECT_TRUE(f.sealer().calls().empty());

  // A chat id may hold characters that an attachment id may not; the row carries the name
  // chat_group_name makes of it. Without a chat the group stays NULL.
  ASSERT_TRUE(relay_link::upload_attachment(f.app(), std::string("chat/with slash"), "att-1").ok());
  f.folder().write("files/att-2", "no chat");
  ASSERT_TRUE(relay_link::upload_attachment(f.app(), std::nullopt, "att-2").ok());
  EXPECT_EQ(outbox_rows(f.app()), "'file:-:" + store::chat_group_name("chat/with slash") + " file:-:-'");
  // The attachment id itself becomes the id of the outbox row.
  EXPECT_EQ(testing::query_text(f.app().store, "SELECT group_concat(id, ' ') FROM outbox"), "'att-1 att-2'");
  const auto calls = f.sealer().calls_for("file");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].plaintext, "picture bytes");
}

TEST(Events, StatusSnapshotOfAFreshDataFolder) {
  AppFixture f;
  // Keys come in alphabetical order, and what is not there yet is written as null or an empty list
  // instead of being left out. Every provider is listed even when not connected. The text includes
  // the version, so it has to change along with it.
  const std::string expected =
      R"({"auto_review":{"is_enabled":true,"rules":[]},"bots":[],"chats":[],"devices":[],"has_identity":false,)"
      R"("identity_id":null,"is_identity_device":false,"models":[{"id":"deepseek-test","levels":["off","low","high"],)"
      R"("name":"DeepSeek Test","provider":"deepseek"},{"id":"claude-test","levels":[],"name":"Claude Test",)"
      R"("provider":"anthropic"}],"providers":[{"detail":"Not connected","is_connected":false,"kind":"deepseek"},)"
      R"({"detail":"Not connected","is_connected":false,"kind":"anthropic"},{"detail":"Not connected",)"
      R"("is_connected":false,"kind":"opencode"},{"detail":"Not connected","is_connected":false,"kind":"opencode-go"},)"
      R"({"detail":"Not connected","is_connected":false,"kind":"chatgpt"},{"detail":"Not connected",)"
      R"("is_connected":false,"kind":"grok"}],"relay_connected":false,"relay_error":null,"relay_update_required":false,)"
      R"("relay_url":null,"routines":[],"running_chat_ids":[],"running_turns":[],"this_device_id":null,"version":"0.1.9"})";
  EXPECT_EQ(json::write_compact(status_snapshot(f.app())), expected);
}

TEST(Events, StatusSnapshotWithAnIdentity) {
  AppFixture f;
  f.give_machine_record();
  f.app().relay_link.error.with_lock([](auto& e) { e = roster::RelayError{"down", true}; });
  f.add_chat(AppFixture::sample_chat("c1"));
  const json::Value snapshot = status_snapshot(f.app());
  // The snapshot shows a short fingerprint of the identity's public key, not the key.
  EXPECT_EQ(json::write_compact(*snapshot.find("identity_id")), "\"" + identity::short_fingerprint("identity-public-key") + "\"");
  EXPECT_EQ(snapshot.find("this_device_id")->as_string(), f.device_id());
  EXPECT_TRUE(snapshot.find("has_identity")->as_bool());
  EXPECT_FALSE(snapshot.find("is_identity_device")->as_bool());
  EXPECT_EQ(json::write_compact(*snapshot.find("relay_error")), R"({"message":"down","unknown_machine":true})");
  EXPECT_EQ(snapshot.find("chats")->as_array().size(), 1u);
}

TEST(Events, AddScriptUsage) {
  AppFixture f;
  f.add_chat(AppFixture::sample_chat("c1"));
  ASSERT_TRUE(save_state(f.app()).ok());
  agent::AssistantMessage reply;
  reply.usage.input = 10;
  reply.usage.cache_read = 5;
  reply.usage.cache_write = 2;
  reply.usage.output = 7;
  reply.usage.cost.total = 0.25;
  add_script_usage(f.app(), "c1", reply);
  add_script_usage(f.app(), "c1", reply);
  add_script_usage(f.app(), "nobody", reply);
  const auto usage = f.app().roster.state.copy().chats.at(0).usage;
  ASSERT_TRUE(usage.has_value());
  // Input counts cache reads and writes too: 10 + 5 + 2 = 17 for each reply, 34 for two. The call
  // for the unknown chat adds nothing and sends no event. Turns stay at 0, since script usage is
  // not a turn.
  EXPECT_EQ(usage->input_tokens, 34u);
  EXPECT_EQ(usage->output_tokens, 14u);
  EXPECT_EQ(usage->cache_read_tokens, 10u);
  EXPECT_DOUBLE_EQ(usage->cost_usd, 0.5);
  EXPECT_EQ(usage->turns, 0u);
  EXPECT_EQ(usage->model, "");
  EXPECT_DOUBLE_EQ(usage->updated_at, 1'700'000'000.0);
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"chat.usage", "chat.usage"}));
  // Saved, and a cost that is not finite adds nothing.
  reply.usage.cost.total = std::numeric_limits<double>::infinity();
  // The chat already has 14 output tokens. A plain unsigned sum would wrap round to 13, so the
  // count stops at the largest value instead.
  reply.usage.output = std::numeric_limits<std::uint64_t>::max();
  add_script_usage(f.app(), "c1", reply);
  // Reads the store rather than memory, which shows that add_script_usage saves by itself.
  const auto stored = store::load_local_store(f.app().store);
  ASSERT_TRUE(stored.ok());
  EXPECT_DOUBLE_EQ(stored->chats.at(0).usage->cost_usd, 0.5);
  EXPECT_EQ(stored->chats.at(0).usage->output_tokens, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace zelto::roster
