/*
 * Drives the passes that empty the outbox and the two delete lists, with a fake relay giving
 * scripted answers. A test queues entries in the store or ids in the roster state, runs a pass,
 * and compares the requests the relay saw with what is still queued. An answer decides two
 * separate things: whether the item leaves its queue, and whether the pass goes on. Waits run on a
 * manual clock, so a minute of retries takes no real minute, and a callback at each sleep lets a
 * test look at or change the queue in the middle of a pass.
 */
#include "runner/src/devices/sync/outbox_upload.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/base64.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/shell_command.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Slot, group and recipient stay unset, so a test adds only the members it is about.
store::OutboxEntry blob_entry(std::string id, std::string kind = "chat") {
  store::OutboxEntry entry;
  entry.id = std::move(id);
  entry.kind = std::move(kind);
  entry.ciphertext = bytes_of("sealed");
  return entry;
}

// A success carries no error (and a 204 no body at all).
FakeReply error_reply(std::uint16_t status) {
  if (status >= 200 && status < 300) return FakeReply::with_body(status, status == 204 ? "" : "{}");
  // The text "status 410" and its like come back in the log lines, which is how the expected lines
  // below tie each message to its answer. A 302 takes this branch too.
  return FakeReply::with_body(status, R"({"error":"status )" + std::to_string(status) + R"("})",
                              {{"content-type", "application/json"}});
}

// The captured lines without the padding before the level.
std::vector<std::string> lines_of(const testing::LogCapture& capture) {
  std::vector<std::string> lines = capture.lines();
  // A line of nothing but spaces becomes empty: the search then finds no position and the erase
  // takes the whole line.
  for (std::string& line : lines) line.erase(0, line.find_first_not_of(' '));
  return lines;
}

// The recipient is written as null when unset, while group, slot and keep_first are left out.
// keep_first depends on the slot: it appears, even when false, as soon as a slot is named.
TEST(BlobOutBody, MembersInByteOrderAndOnlyWhenSet) {
  struct Case {
    // Applied to a fresh entry with id "b1" and kind "roster", so the cases do not build on each
    // other.
    std::function<void(store::OutboxEntry&)> change;
    std::string body;
  };
  const std::string sealed = encode_base64url(bytes_of("sealed"));
  const Case cases[] = {
      {[](store::OutboxEntry&) {},
       R"({"ciphertext":")" + sealed + R"(","id":"b1","kind":"roster","recipient_machine_pubkey":null})"},
      {[](store::OutboxEntry& e) {
         e.slot_name = "roster";
         e.slot_keep_first = false;
       },
       R"({"ciphertext":")" + sealed +
           R"(","id":"b1","keep_first":false,"kind":"roster","recipient_machine_pubkey":null,"slot":"roster"})"},
      {[](store::OutboxEntry& e) {
         e.slot_name = "s";
         e.slot_keep_first = true;
         e.group_name = "g1";
         e.recipient = "dev-b";
       },
       R"({"ciphertext":")" + sealed +
           R"(","group":"g1","id":"b1","keep_first":true,"kind":"roster","recipient_machine_pubkey":"dev-b","slot":"s"})"},
      {[](store::OutboxEntry& e) {
         // Quote, backslash and newline must come out escaped. The empty ciphertext still gets its
         // member, as an empty string.
         e.slot_name = "a\"b\\c\n";
         e.ciphertext.clear();
       },
       R"({"ciphertext":"","id":"b1","keep_first":false,"kind":"roster","recipient_machine_pubkey":null,"slot":"a\"b\\c\n"})"},
  };
  for (const Case& c : cases) {
    store::OutboxEntry entry = blob_entry("b1", "roster");
    c.change(entry);
    // The body can be built through the member list or directly from the entry. Both must give the
    // same bytes, so a change to one has to be made in the other.
    EXPECT_EQ(relay::relay_json_body(roster::blob_out_members(blob_out_of(entry))), c.body);
    EXPECT_EQ(blob_upload_body(entry), c.body);
  }
}

// Signing in for each test already costs requests. Tests therefore note the request count before a
// pass and compare against that, not against zero.
struct OutboxUploadTest : testing_support::SyncSetup, ::testing::Test {
  std::string token;

  OutboxUploadTest() {
    give_machine(true);
    token = sign_in();
  }

  void queue(const store::OutboxEntry& entry) {
    ASSERT_TRUE(store::queue_outbox_blob(f.app().store, entry, f.app().roster.state.copy()).ok());
  }
  std::vector<std::string> queued_ids() {
    std::vector<std::string> ids;
    // Peeking and removing would change the queue: read it from the table.
    f.app().store.with_connection([&](sqlite::Connection& connection) {
      // Position is the order of sending, so a comparison with this list checks order as well as
      // content.
      auto statement = connection.prepare("SELECT id FROM outbox ORDER BY position");
      if (!statement.ok()) return;
      for (;;) {
        Result<bool> row = statement->step();
        if (!row.ok() || !*row) return;
        ids.emplace_back(*statement->text(0));
      }
    });
    return ids;
  }

  relay::RelayStatus upload() { return drive(upload_outbox(f.shared_app(), relay.url(), token)); }
  relay::RelayStatus group_deletes() { return drive(send_group_deletes(f.shared_app(), relay.url(), token)); }
  relay::RelayStatus blob_deletes() { return drive(send_blob_deletes(f.shared_app(), relay.url(), token)); }

  // The start is clamped to the number of requests, so a mark past the end gives an empty list
  // instead of an invalid iterator.
  std::vector<testing::RecordedRequest> requests_since(std::size_t from) {
    auto all = relay.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
};

TEST_F(OutboxUploadTest, EmptyQueuesMakeNoRelayCall) {
  const std::size_t before = relay.request_count();
  EXPECT_TRUE(upload().ok());
  EXPECT_TRUE(group_deletes().ok());
  EXPECT_TRUE(blob_deletes().ok());
  EXPECT_EQ(relay.request_count(), before);
}

// The kind picks the route: a "file" entry goes as raw bytes to a path with its id, with any group
// in the query, and other kinds go as JSON to the blobs path. Mixing both in one queue shows that
// they share a single order.
TEST_F(OutboxUploadTest, SendsBlobsAndFilesOldestFirst) {
  store::OutboxEntry plain = blob_entry("b1");
  store::OutboxEntry slotted = blob_entry("b2", "roster");
  slotted.slot_name = "roster";
  store::OutboxEntry grouped_file = blob_entry("f1", "file");
  // A zero byte, a 255, an equals sign and a newline would not survive if the content were treated
  // as text or encoded on the way.
  grouped_file.ciphertext = {0, 1, 2, 255, '=', '\n'};
  grouped_file.group_name = "chat group";
  store::OutboxEntry file = blob_entry("f2", "file");
  for (const auto& entry : {plain, slotted, grouped_file, file}) queue(entry);

  const std::size_t before = relay.request_count();
  ASSERT_TRUE(upload().ok());
  EXPECT_TRUE(queued_ids().empty());

  const auto sent = requests_since(before);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method + " " + sent[0].target, "PUT /v1/blobs");
  EXPECT_EQ(sent[0].body, relay::relay_json_body(roster::blob_out_members(blob_out_of(plain))));
  EXPECT_EQ(testing::header_value(sent[0], "authorization"), "Bearer " + token);
  EXPECT_EQ(testing::header_value(sent[0], "content-type"), "application/json");
  EXPECT_EQ(sent[1].target, "/v1/blobs");
  EXPECT_NE(sent[1].body.find(R"("keep_first":false)"), std::string::npos) << sent[1].body;
  // The space in the group name is sent as a plus sign. The relay turns it back into a space, as
  // the stored group shows below.
  EXPECT_EQ(sent[2].method + " " + sent[2].target, "PUT /v1/files/f1?group=chat+group");
  EXPECT_EQ(testing::header_value(sent[2], "content-type"), "application/octet-stream");
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(sent[2].body, std::string("\0\1\2\xff=\n", 6));
  EXPECT_EQ(sent[3].target, "/v1/files/f2");

  ASSERT_TRUE(relay.file("f1").has_value());
  EXPECT_EQ(relay.file("f1")->group, "chat group");
  EXPECT_EQ(relay.file("f2")->group, std::nullopt);
  const auto kept = relay.blobs();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "b1");
  EXPECT_EQ(kept[0].ciphertext, encode_base64url(bytes_of("sealed")));
}

// One relay answer per row, for an upload, a group delete and a blob delete:
// whether the pass goes on, whether the item left its queue, and the line.
TEST_F(OutboxUploadTest, EachAnswerDecidesTheItemAndThePass) {
  // Removed and ends are kept apart because a rejected item is dropped while the pass carries on,
  // whereas a failing relay ends the pass and the item stays for the next one.
  struct Case {
    std::uint16_t status;
    bool upload_removed, upload_ends;
    std::string upload_line;
    bool delete_removed, delete_ends;
    std::string group_line, blob_line;
  };
  const std::string rejected = "WARN relay rejected blob; dropping error=status ";
  const std::string refused = "WARN relay refused a group delete; dropping error=status ";
  const std::string no_blob = "DEBUG relay had no such avatar blob; dropping error=status ";
  // The 410 row is where the two kinds of pass differ: an upload drops the blob and goes on, but a
  // delete keeps its item and ends. Other rows treat both alike: 400 and 404 drop the item with a
  // log line, while 401, 302 and the 5xx answers keep it and log nothing.
  const Case cases[] = {
      {200, true, false, "", true, false, "", ""},
      {204, true, false, "", true, false, "", ""},
      {401, false, true, "", false, true, "", ""},
      {410, true, false, rejected + "410 kind=chat", false, true, "", ""},
      {400, true, false, rejected + "400 kind=chat", true, false, refused + "400", no_blob + "400 id=x1"},
      {404, true, false, rejected + "404 kind=chat", true, false, refused + "404", no_blob + "404 id=x1"},
      {302, false, true, "", false, true, "", ""},
      {500, false, true, "", false, true, "", ""},
      {503, false, true, "", false, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    testing::LogCapture capture("zelto::sync=trace");
    queue(blob_entry("b-" + std::to_string(c.status)));
    f.app().roster.state.with_lock([](roster::RosterState& s) {
      s.group_deletes = {"g1"};
      s.blob_deletes = {"x1"};
    });
    // Each scripted answer serves one request. The row's own call uses it up, and later requests
    // to the same path get the relay's normal answer.
    relay.script("PUT /v1/blobs", error_reply(c.status));
    relay.script("DELETE /v1/groups/g1", error_reply(c.status));
    relay.script("DELETE /v1/blobs/x1", error_reply(c.status));

    const relay::RelayStatus uploaded = upload();
    EXPECT_EQ(!uploaded.ok(), c.upload_ends);
    if (!uploaded.ok()) {
      EXPECT_EQ(uploaded.error().status, std::optional<std::uint16_t>(c.status));
    }
    EXPECT_EQ(queued_ids().empty(), c.upload_removed);
    const relay::RelayStatus groups = group_deletes();
    const relay::RelayStatus blobs = blob_deletes();
    EXPECT_EQ(!groups.ok(), c.delete_ends);
    EXPECT_EQ(!blobs.ok(), c.delete_ends);
    const auto state = f.app().roster.state.copy();
    EXPECT_EQ(state.group_deletes.empty(), c.delete_removed);
    EXPECT_EQ(state.blob_deletes.empty(), c.delete_removed);

    // Lines are expected in the order of the three calls above. The capture takes trace level, so
    // a success or an ended pass that logged anything would fail the comparison.
    std::vector<std::string> expected;
    for (const std::string& line : {c.upload_line, c.group_line, c.blob_line}) {
      if (!line.empty()) expected.push_back(line);
    }
    EXPECT_EQ(lines_of(capture), expected);

    // Clear what stayed for the next row.
    if (!queued_ids().empty()) {
      // The scripted answer is spent, so this upload succeeds and empties the queue. An entry left
      // over would make the next row's check for an empty queue wrong.
      ASSERT_TRUE(upload().ok());
    }
    f.app().roster.state.with_lock([](roster::RosterState& s) {
      s.group_deletes.clear();
      s.blob_deletes.clear();
    });
  }
}

TEST_F(OutboxUploadTest, AnUnreachableRelayEndsThePassWithNoStatus) {
  queue(blob_entry("b1"));
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.blob_deletes = {"x1"}; });
  // Nothing is expected to listen on this port, so the connection itself fails. With no HTTP
  // answer there is no status, and both queues must keep their items.
  const std::string unreachable = "http://127.0.0.1:1";
  const relay::RelayStatus uploaded = drive(upload_outbox(f.shared_app(), unreachable, token));
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.error().status, std::nullopt);
  EXPECT_TRUE(uploaded.error().message.starts_with("relay unreachable: ")) << uploaded.error().message;
  EXPECT_FALSE(drive(send_blob_deletes(f.shared_app(), unreachable, token)).ok());
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(f.app().roster.state.copy().blob_deletes, (std::vector<std::string>{"x1"}));
}

TEST_F(OutboxUploadTest, ABusyRelayGetsTheSameEntryEverySecond) {
  queue(blob_entry("b1"));
  relay.script("PUT /v1/blobs", error_reply(429));
  relay.script("PUT /v1/blobs", error_reply(429));
  const std::size_t before = relay.request_count();
  std::vector<std::size_t> sent_at_each_sleep;
  std::vector<Clock::Duration> sleep_times;
  // The callback runs when the pass goes to sleep, before the clock moves. With two 429 answers it
  // sees 1 and then 2 requests sent, and the third request is accepted without another sleep.
  const relay::RelayStatus uploaded = drive(upload_outbox(f.shared_app(), relay.url(), token), [&] {
    sent_at_each_sleep.push_back(relay.request_count() - before);
    // The next deadline less the present time is the length of the sleep about to start.
    sleep_times.push_back(*f.clock().next_deadline() - f.clock().now());
  });
  ASSERT_TRUE(uploaded.ok());
  EXPECT_EQ(sent_at_each_sleep, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(sleep_times, (std::vector<Clock::Duration>{1s, 1s}));
  EXPECT_EQ(relay.request_count() - before, 3u);
  EXPECT_EQ(relay.blobs().size(), 1u);
  EXPECT_TRUE(queued_ids().empty());
}

TEST_F(OutboxUploadTest, AMinuteOfBusyAnswersEndsThePassAndKeepsTheEntry) {
  queue(blob_entry("b1"));
  // More busy answers than the pass can use, so it ends by its time limit and not because the
  // relay gives in.
  for (int i = 0; i < 70; ++i) relay.script("PUT /v1/blobs", error_reply(429));
  const std::size_t before = relay.request_count();
  const Clock::TimePoint start = f.clock().now();
  const relay::RelayStatus uploaded = upload();
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.error().status, std::optional<std::uint16_t>(429));
  EXPECT_EQ(f.clock().now() - start, busy_relay_limit);
  // One request at the start and one after each of the 60 one-second sleeps make 61. The last 429
  // is then returned as the error.
  EXPECT_EQ(relay.request_count() - before, 61u);
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"b1"}));
}

// Past its bound the memory queue hands an envelope to the store's outbox,
// which keeps it as any other: nothing is refused or lost.
TEST_F(OutboxUploadTest, PastItsBoundAnEnvelopeGoesThroughTheOutbox) {
  // One byte under the limit, so this envelope fits in memory. The two bytes of "p2" would bring
  // the total to one byte over, which sends the second envelope to the outbox.
  const std::vector<std::uint8_t> large(relay_link::passing_blobs_bytes_limit - 1, 7);
  ASSERT_TRUE(relay_link::queue_passing_envelope(f.app(), "request", "dev-b", large).ok());
  const Result<std::string> over = relay_link::queue_passing_envelope(f.app(), "request", "dev-b", bytes_of("p2"));
  ASSERT_TRUE(over.ok());
  // The id handed back is the id of the outbox row. The first envelope is absent from the table
  // because it stayed in memory.
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{*over}));
  relay_link::drop_passing_blobs(f.app());
}

TEST_F(OutboxUploadTest, AnEntryQueuedDuringThePassGoesInIt) {
  queue(blob_entry("b1"));
  relay.script("PUT /v1/blobs", error_reply(429));
  bool queued = false;
  const relay::RelayStatus uploaded = drive(upload_outbox(f.shared_app(), relay.url(), token), [&] {
    // The exchange lets only the first sleep queue an entry. At that moment b1 is still waiting
    // for its retry, so b2 goes out in the same pass only if the pass looks at the queue again
    // after b1.
    if (!std::exchange(queued, true)) queue(blob_entry("b2"));
  });
  ASSERT_TRUE(uploaded.ok());
  const auto kept = relay.blobs();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "b1");
  EXPECT_EQ(kept[1].id, "b2");
}

// The decision a card gets after it was posted replaces, on the relay, the
// pending card the other Devices were shown; a stale copy uploaded again
// afterwards does not bring the pending card back.
TEST_F(OutboxUploadTest, ACardsDecisionReplacesItsPendingFormOnTheRelay) {
  f.add_bot(testing::AppFixture::sample_bot("b1"));
  f.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
  const chat::Message pending = testing::permission_card("p1", "c1", "docs", "connect", "Sign in to Docs", 1);
  // Same message id with only the decision changed, which makes it a newer form of the same card
  // and not a second card.
  chat::Message allowed = pending;
  std::get<chat::PermissionBody>(allowed.body).decision = "allowed";
  const std::string group = store::chat_group_name("c1");
  // The decision of the card that the relay serves now: as the newest
  // blob of the slot to a Device that catches up, and as the slot's last
  // blob to one that pages the chat's history.
  auto decisions_held = [&] {
    // The test's sealed bytes still hold the message's JSON in readable form, so a text search
    // finds the decision. Blobs without one, such as a roster, give "none" and are left out.
    auto decision_in = [](const roster::BlobIn& blob) {
      const Base64UrlDecoded sealed = decode_base64url(blob.ciphertext);
      const std::string text(sealed.bytes.begin(), sealed.bytes.end());
      for (const char* decision : {"pending", "allowed"}) {
        if (text.find(std::string(R"("decision":")") + decision + '"') != std::string::npos) return decision;
      }
      return "none";
    };
    // Collects from the blob list first and from the group's slots second, so a single card gives
    // two entries: {"pending", "pending"} before the decision and {"allowed", "allowed"} after it.
    std::vector<std::string> held;
    for (const roster::BlobIn& blob : relay.blobs()) {
      if (std::string_view decision = decision_in(blob); decision != "none") held.emplace_back(decision);
    }
    for (const roster::GroupSlot& slot : relay.group_slots(group)) {
      // Taking the last element of an empty list is undefined, so empty slots are skipped.
      if (slot.blobs.empty()) continue;
      if (std::string_view decision = decision_in(slot.blobs.back()); decision != "none") held.emplace_back(decision);
    }
    return held;
  };

  ASSERT_TRUE(roster::store_message(f.app(), pending, true).ok());
  ASSERT_TRUE(upload().ok());
  EXPECT_EQ(decisions_held(), (std::vector<std::string>{"pending", "pending"}));
  ASSERT_TRUE(roster::store_message(f.app(), allowed, true).ok());
  ASSERT_TRUE(upload().ok());
  EXPECT_EQ(decisions_held(), (std::vector<std::string>{"allowed", "allowed"}));

  // Puts the old form back into the local store, and the upload of all chats then offers it to the
  // relay. The queue must drain while the relay goes on serving "allowed".
  testing::put_message(f.app().store, pending);
  roster::reupload_chats(f.app());
  ASSERT_TRUE(upload().ok());
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_EQ(decisions_held(), (std::vector<std::string>{"allowed", "allowed"}));
}

TEST_F(OutboxUploadTest, ADroppedCredentialsBlobIsOfferedAgain) {
  // The flag has to be true in memory and in the store beforehand, or finding it false at the end
  // would prove nothing.
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.credentials_uploaded = true; });
  ASSERT_TRUE(roster::save_state(f.app()).ok());
  queue(blob_entry("c1", "credentials"));
  relay.script("PUT /v1/blobs", error_reply(400));
  ASSERT_TRUE(upload().ok());
  EXPECT_FALSE(f.app().roster.state.copy().credentials_uploaded);
  // The removal wrote the cleared flag with the metadata row.
  auto loaded = store::load_local_store(f.app().store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->credentials_uploaded);
  EXPECT_TRUE(queued_ids().empty());
  // Reads the database file from a separate process, past this App's own connection. The output
  // "0|0" is the cleared flag and then the number of outbox rows.
  const auto row = testing::run_shell_command("sqlite3 " +
                                              testing::shell_quote(data_folder::database_path(f.home()).string()) +
                                              " 'SELECT credentials_uploaded, (SELECT count(*) FROM outbox) FROM metadata'");
  ASSERT_TRUE(row.ok()) << row.error().message();
  EXPECT_EQ(*row, "0|0\n");
}

TEST_F(OutboxUploadTest, AGroupQueuedTwiceGoesWithOneDelete) {
  f.app().roster.state.with_lock([](roster::RosterState& s) {
    // The relay must see g1 once, yet both of its copies have to leave the list.
    s.group_deletes = {"g1", "g2", "g1"};
    s.blob_deletes = {"x/1"};
  });
  relay.put_blob("chat", "AAAA");
  const std::string held = relay.blobs().back().id;
  // This id stands behind the unusable one, so its delete also shows that the bad id is dropped
  // without ending the pass.
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.blob_deletes.push_back(held); });
  testing::LogCapture capture("zelto::sync=trace");
  ASSERT_TRUE(group_deletes().ok());
  ASSERT_TRUE(blob_deletes().ok());
  EXPECT_EQ(relay.deleted_groups(), (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(relay.deleted_blobs(), (std::vector<std::string>{held}));
  const auto state = f.app().roster.state.copy();
  EXPECT_TRUE(state.group_deletes.empty());
  EXPECT_TRUE(state.blob_deletes.empty());
  // An id that cannot be a path segment never reaches the relay.
  EXPECT_EQ(lines_of(capture), (std::vector<std::string>{
                                 "DEBUG relay had no such avatar blob; dropping error=invalid relay path segment id=x/1"}));
  // The emptied lists were saved.
  auto loaded = store::load_local_store(f.app().store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->group_deletes.empty());
  EXPECT_TRUE(loaded->blob_deletes.empty());
}

TEST_F(OutboxUploadTest, AStoreFailureEndsThePassWithItsTextAndNoStatus) {
  // With its table gone, reading the queue fails before anything is sent. The store's own text,
  // which names the table, becomes the message.
  ASSERT_TRUE(f.app().store.with_connection([](sqlite::Connection& c) { return c.execute("DROP TABLE outbox"); }).ok());
  const relay::RelayStatus uploaded = upload();
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.error().status, std::nullopt);
  EXPECT_NE(uploaded.error().message.find("outbox"), std::string::npos) << uploaded.error().message;
}

// Entries the relay took are removed in batches: a failure in the middle
// of one still leaves exactly the untaken entries queued.
TEST_F(OutboxUploadTest, AFailureInTheMiddleKeepsOnlyTheEntriesNotTaken) {
  for (const char* id : {"b1", "b2", "b3"}) queue(blob_entry(id));
  queue(blob_entry("f4", "file"));
  queue(blob_entry("b5"));
  // The answer hits the fourth of five entries: three are already accepted, one is refused, and b5
  // is never tried.
  relay.script("PUT /v1/files/f4", error_reply(503));
  const relay::RelayStatus failed = upload();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().status, 503);
  // The three accepted entries must be gone although the pass failed, or the next pass would send
  // them a second time. The refused entry keeps its place ahead of b5.
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"f4", "b5"}));
  // A new process starts from what is stored.
  f.open();
  give_machine(true);
  ASSERT_TRUE(upload().ok());
  EXPECT_TRUE(queued_ids().empty());
  std::vector<std::string> kept;
  for (const auto& blob : relay.blobs()) kept.push_back(blob.id);
  // f4 is missing here because the relay holds files apart from blobs. The empty queue above shows
  // that it was sent.
  EXPECT_EQ(kept, (std::vector<std::string>{"b1", "b2", "b3", "b5"}));
}

}  // namespace
}  // namespace zelto::sync
