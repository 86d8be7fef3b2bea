/*
 * Drives the tunnel requests conn.open, conn.data and conn.close through their handler and checks
 * the answer, the bytes the system behind the tunnel receives, the log lines and the tunnel table.
 * Most tests open c1 with TunnelFixture, send numbered messages and then let the loop run until
 * the tunnel's own task has caught up, since an answer can come before its effect. The later tests
 * cover what ends a tunnel from outside, which addresses it may reach, and how much it holds when
 * the system does not read. The table and the stored SAP state are shared with running tasks, so
 * the tests touch them under their locks.
 */
#include "runner/src/sap/tunnel/tunnel_requests.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <boost/asio/write.hpp>

#include "base/src/base/base64.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/api/sap_api/sap_methods.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/sap/tunnel/tunnel_table.hpp"
#include "runner/src/sap/tunnel/tunnel_upstream.hpp"
#include "runner/tests/support/tunnel_fixture.hpp"

namespace zelto::tunnel {
namespace {

using Lines = std::vector<std::string>;
using testing::TunnelFixture;

// The tunnel target's lines without the padding before the level.
struct TunnelLog {
  // Only this target from info upwards is captured, so lines of other parts do not disturb the
  // exact comparisons below.
  testing::LogCapture capture{"zelto::sap::tunnel=info"};
  Lines lines() const {
    Lines lines = capture.lines();
    // A line of spaces only becomes empty, since find_first_not_of then gives npos and erase
    // removes everything.
    for (std::string& line : lines) line.erase(0, line.find_first_not_of(' '));
    return lines;
  }
};

constexpr std::string_view open_c1 = R"({"conn":"c1","system":"S1","service":"http"})";

// Each row breaks one rule, or several to show which is checked first: an open by another signer
// is refused although its system is a number, and conn.reset without seq fails on seq before its
// verb is found unknown.
TEST(TunnelRequests, RefusalsComeInTheirOrder) {
  TunnelFixture t;
  // The rows that name c1 need it open, otherwise they could end in path_lost instead of the
  // refusal they are about.
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  struct Case {
    std::string name;
    std::string verb;
    std::string body;
    std::string signer;
    std::string answer;
  };
  const std::string bridge(TunnelFixture::bridge_key);
  const Case cases[] = {
      {"no conn", "conn.data", R"({"seq":0})", bridge, "error: bad_request: conn is required"},
      {"conn a number", "conn.open", R"({"conn":7})", bridge, "error: bad_request: conn is required"},
      {"a body that is no object", "conn.close", R"([1])", bridge, "error: bad_request: conn is required"},
      {"open by another Device, system unread", "conn.open", R"({"conn":"c9","system":5})", "other",
       "error: refused: only this computer's bridge opens connections"},
      {"seq -1", "conn.data", R"({"conn":"c1","seq":-1})", bridge, "error: bad_request: seq is required"},
      {"seq 1.5", "conn.data", R"({"conn":"c1","seq":1.5})", bridge, "error: bad_request: seq is required"},
      {"seq a text", "conn.data", R"({"conn":"c1","seq":"3"})", bridge, "error: bad_request: seq is required"},
      {"seq absent", "conn.close", R"({"conn":"c1"})", bridge, "error: bad_request: seq is required"},
      {"data not base64url", "conn.data", R"({"conn":"c1","seq":0,"data":"a+b/"})", bridge,
       "error: bad_request: data is not base64url"},
      {"conn.reset without seq", "conn.reset", R"({"conn":"c1"})", bridge, "error: bad_request: seq is required"},
      {"conn.reset with seq", "conn.reset", R"({"conn":"c1","seq":0})", bridge, "error: Unknown request conn.reset"},
      {"no such tunnel", "conn.data", R"({"conn":"c2","seq":0})", bridge, "error: path_lost: no connection c2"},
      {"another signer", "conn.data", R"({"conn":"c1","seq":0,"data":"aGk"})", "other",
       "error: refused: not this connection's peer"},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so the lines compared belong to that row alone.
    TunnelLog log;
    EXPECT_EQ(t.ask(c.verb, c.body, c.signer), c.answer) << c.name;
    // Of these refusals, only data from the wrong signer leaves a log line; the others must stay
    // silent.
    if (c.name == "another signer") {
      EXPECT_EQ(log.lines(),
                Lines{"WARN refused data from a device that is not the connection's peer conn=c1 signer=other"});
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.name;
    }
  }
  // Only the first open reached the connector; the tunnel received nothing.
  EXPECT_EQ(t.connects.size(), 1u);
  // Catches a refused message whose bytes were written to the system all the same.
  EXPECT_EQ(t.system_received(), "");
}

TEST(TunnelRequests, AStateThatDoesNotOpenIsTheAnswer) {
  testing::AppFixture f;
  // Broken JSON in the state file makes opening the SAP state fail, which happens here before any
  // tunnel exists.
  f.folder().write("sap/state.json", "{not json");
  testing::TestLoop loop;
  roster::Request request;
  request.verb = "conn.open";
  request.requested_by = "bridge-key";
  request.body = json::Value(json::Object{{"conn", "c1"}});
  const Result<json::Value> outcome = loop.run(handle_tunnel_request(f.shared_app(), request));
  ASSERT_FALSE(outcome.ok());
  // The expected text comes from opening the same state directly, so the test holds for whatever
  // wording the JSON error has.
  EXPECT_EQ(outcome.error().message(), sap::open_sap_state(f.app()).error().message());
}

TEST(TunnelRequests, DataReachesTheSystemInSequenceOrderOnce) {
  TunnelFixture t;
  TunnelLog log;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  // One connect, to the port the fixture listens on, shows that S1 was resolved to its stored
  // address and port.
  EXPECT_EQ(t.connects, Lines{"127.0.0.1:" + std::to_string(t.listener_port())});
  EXPECT_EQ(log.lines(), Lines{"INFO opened conn=c1 system=S1 service=http address=127.0.0.1 port=" +
                               std::to_string(t.listener_port())});
  // seq 1 waits for 0; a repeat is answered and written once; "=" is fine.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":1,"data":"LW9uZQ"})"), "{}");
  // Seq 1 was answered although nothing was written: the answer means the message was taken, not
  // that it reached the system.
  EXPECT_EQ(t.system_received(), "");
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":0,"data":"aGk="})"), "{}");
  // Seq 0 has been delivered by now, so this repeat lies below the next expected number and is
  // dropped.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":0,"data":"aGk="})"), "{}");
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":1,"data":"LW9uZQ"})"), "{}");
  // A message without data is valid and still uses up its number.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":2})"), "{}");
  EXPECT_EQ(t.system_received(), "hi-one");
}

TEST(TunnelRequests, TooManyOutOfOrderEndsTheTunnel) {
  TunnelFixture t;
  TunnelLog log;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  // Seq 0 is left out on purpose, so all 32 messages wait behind the gap and none is delivered.
  for (int seq = 1; seq <= 32; ++seq) {
    ASSERT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":)" + std::to_string(seq) + R"(,"data":"eA"})"), "{}");
  }
  // Only the count leaves the lock; a reference to the entry would not be protected once with_lock
  // returns.
  const std::size_t pending = t.sap->tunnels.with_lock(
      [](const TunnelTable& table) { return table.entries.at("c1").pending.size(); });
  EXPECT_EQ(pending, 32u);
  // The 33rd waiting message finds no place. Unlike a refused body, this ends the tunnel, because
  // the stream could no longer be completed in order.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":33,"data":"eA"})"),
            "error: path_lost: too many messages out of order");
  // Seq 0 would have filled the gap, but the entry is already gone.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":0,"data":"eA"})"), "error: path_lost: no connection c1");
  // The table entry goes at once, while the socket is closed by the tunnel's task, which needs the
  // loop to run.
  t.drive_until([&] { return t.system_sees_end(); });
  EXPECT_TRUE(t.system_sees_end());
  EXPECT_EQ(log.lines().back(), "INFO closed conn=c1 ended=path_lost");
}

// A bridge that sends 31 oversized chunks ahead of a gap gets each refused
// before it is decoded: what a tunnel holds stays within the chunk size
// times its 64 places.
TEST(TunnelRequests, OversizedDataIsRefusedAndTheTunnelHoldsLittle) {
  TunnelFixture t;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  // Four base64 characters carry three bytes, so 4 MiB of text stands for 3 MiB of data, well over
  // the limit.
  const std::string huge(4 * 1024 * 1024, 'A');
  // One byte over the limit, to pin the exact boundary; the largest allowed size is tried further
  // down.
  const std::string just_over(encode_base64(std::string(tunnel_chunk_limit + 1, 'x'), Base64::url_safe_unpadded));
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":1,"data":")" + just_over + "\"}"),
            "error: bad_request: data is larger than 2 MiB");
  // The numbers 1 to 31 lie ahead of the missing seq 0, where messages that were accepted would
  // have to be kept.
  for (int seq = 1; seq <= 31; ++seq) {
    ASSERT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":)" + std::to_string(seq) + R"(,"data":")" + huge + "\"}"),
              "error: bad_request: data is larger than 2 MiB");
  }
  // Adds up the bytes of waiting data messages; a waiting close carries none and is skipped.
  const std::size_t held = t.sap->tunnels.with_lock([](const TunnelTable& table) {
    std::size_t bytes = 0;
    for (const auto& [seq, message] : table.entries.at("c1").pending) {
      if (const auto* data = std::get_if<TunnelData>(&message)) bytes += data->bytes.size();
    }
    return bytes;
  });
  EXPECT_EQ(held, 0u);
  // A chunk of the largest size still counts, and the tunnel goes on.
  const std::string largest(encode_base64(std::string(tunnel_chunk_limit, 'y'), Base64::url_safe_unpadded));
  // Seq 1 was refused twice above and is accepted now, so a refused message does not use up its
  // number.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":1,"data":")" + largest + "\"}"), "{}");
  // Fills the gap, which lets the large chunk behind it go out too.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":0,"data":"aGk"})"), "{}");
  EXPECT_EQ(t.open_tunnels(), Lines{"c1"});
}

TEST(TunnelRequests, APeerOpensABoundedNumberOfTunnels) {
  // Works on a bare table, so the limit can be reached without opening a socket for each tunnel.
  TunnelTable table;
  for (std::size_t i = 0; i < tunnels_per_peer_limit; ++i) {
    ASSERT_TRUE(register_tunnel(table, "c" + std::to_string(i), "bridge", "S1").ok()) << i;
  }
  // tunnel_refusal asks without registering, and register_tunnel has to give the same text, so
  // asking first and registering later cannot disagree.
  EXPECT_EQ(tunnel_refusal(table, "one-more", "bridge"), std::string(too_many_tunnels_text));
  EXPECT_EQ(register_tunnel(table, "one-more", "bridge", "S1").error().message(), too_many_tunnels_text);
  // An open id is refused as such first; another peer is not held back.
  EXPECT_EQ(tunnel_refusal(table, "c0", "bridge"), already_open_text("c0"));
  // The limit is counted for each peer, so a full one does not use up the places of another.
  EXPECT_EQ(tunnel_refusal(table, "c-other", "other"), std::nullopt);
  // A tunnel that ends gives its place back.
  ASSERT_TRUE(remove_tunnel(table, "c0", table.entries.at("c0").serial).has_value());
  // One removal makes room for exactly the id that was refused above.
  EXPECT_EQ(tunnel_refusal(table, "one-more", "bridge"), std::nullopt);
}

TEST(TunnelRequests, ACloseWaitsForTheDataBeforeIt) {
  TunnelFixture t;
  TunnelLog log;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":0,"data":"YQ"})"), "{}");
  // The close has number 2 while seq 1 is still missing, so it is answered but has to wait like
  // data.
  EXPECT_EQ(t.ask("conn.close", R"({"conn":"c1","seq":2})"), "{}");
  EXPECT_EQ(t.open_tunnels(), Lines{"c1"});
  // Seq 1 releases itself and then the waiting close, so the second byte is written before the
  // connection ends.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":1,"data":"Yg"})"), "{}");
  // The tunnel's task carries out the close after the answer, so the loop must run before the
  // table is empty.
  t.drive_until([&] { return t.open_tunnels().empty(); });
  EXPECT_EQ(t.system_received(), "ab");
  EXPECT_TRUE(t.system_sees_end());
  EXPECT_EQ(log.lines().back(), "INFO closed conn=c1 ended=closed");
  // The id opens again.
  EXPECT_EQ(t.ask("conn.open", open_c1), "{}");
}

// Each row ends an open tunnel in another way and compares the last log line. A code in the close
// is logged as given, a table entry that vanishes counts as path_lost, and a failed write leaves a
// line without a reason.
TEST(TunnelRequests, TheEndOfATunnelNamesItsReason) {
  struct Case {
    std::string name;
    // Runs after c1 is open, so it can act on the live tunnel, its table entry or the system's
    // socket.
    std::function<void(TunnelFixture&)> end;
    std::string line;
  };
  const Case cases[] = {
      {"close with a code",
       [](TunnelFixture& t) { EXPECT_EQ(t.ask("conn.close", R"({"conn":"c1","seq":0,"code":"idle"})"), "{}"); },
       "INFO closed conn=c1 ended=idle"},
      {"the channel closed",
       [](TunnelFixture& t) { t.sap->tunnels.with_lock([](TunnelTable& table) { table.entries.clear(); }); },
       "INFO closed conn=c1 ended=path_lost"},
      {"a failed write to the system",
       [](TunnelFixture& t) {
         // A reset connection fails the next write.
         t.system().set_option(boost::asio::socket_base::linger(true, 0));
         // With linger on and a time of zero, close sends a reset instead of an orderly end, so
         // the tunnel's side gets an error.
         t.system().close();
         // The request is still answered with success; the failure shows only in how the tunnel
         // ends.
         EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":0,"data":"eA"})"), "{}");
       },
       "INFO closed conn=c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelFixture t;
    t.hold_answers = true;
    TunnelLog log;
    ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
    c.end(t);
    // The closing line is written by the tunnel's task, so waiting for it also shows that the task
    // got that far.
    t.drive_until([&] { return !log.lines().empty() && log.lines().back().starts_with("INFO closed"); });
    EXPECT_TRUE(t.open_tunnels().empty());
    // Guards the call to back below, which is undefined on an empty list if the wait gave up.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), c.line);
  }
}

// Which code the bridge gets depends on the error: a refused connection shows that something
// answered, so it is system_unreachable, while silence, an unreachable host and a host that is
// down become vpn_down.
TEST(TunnelRequests, ConnectFailuresAreSortedByKind) {
  struct Case {
    std::string name;
    TunnelFixture::ConnectScript script;
    std::string answer;
    std::string line;
  };
  // The system category is the one real socket errors use, so the scripted values compare equal to
  // errno conditions.
  const auto code = [](int value) { return boost::system::error_code(value, boost::system::system_category()); };
  // The wording of these messages differs between platforms, so it is asked for here instead of
  // being written out.
  const std::string refused = code(ECONNREFUSED).message();
  const std::string unreachable = code(EHOSTUNREACH).message();
  const std::string down = code(EHOSTDOWN).message();
  const Case cases[] = {
      {"no answer in 5 s", {std::nullopt, true}, "error: vpn_down: the system did not answer; is the VPN connected?",
       "INFO could not connect: no answer conn=c1 system=S1 service=http"},
      {"refused", {code(ECONNREFUSED), false}, "error: system_unreachable: " + refused,
       "INFO could not connect conn=c1 system=S1 service=http error=" + refused + " code=system_unreachable"},
      {"host unreachable", {code(EHOSTUNREACH), false}, "error: vpn_down: " + unreachable,
       "INFO could not connect conn=c1 system=S1 service=http error=" + unreachable + " code=vpn_down"},
      {"host down", {code(EHOSTDOWN), false}, "error: vpn_down: " + down,
       "INFO could not connect conn=c1 system=S1 service=http error=" + down + " code=vpn_down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelFixture t;
    TunnelLog log;
    // Set before the open, because the scripted connect takes its outcome from here.
    t.next_connect = c.script;
    const Clock::TimePoint start = t.f.clock().now();
    EXPECT_EQ(t.ask("conn.open", open_c1), c.answer);
    EXPECT_EQ(log.lines(), Lines{c.line});
    // A failed connect must not leave its id behind, or a second attempt with c1 would be refused
    // as already open.
    EXPECT_TRUE(t.open_tunnels().empty());
    if (c.script.never_answers) {
      // Measured on the fixture's clock, so the timeout is checked exactly and not within a
      // tolerance.
      EXPECT_EQ(t.f.clock().now() - start, std::chrono::seconds(5));
    }
  }
}

TEST(TunnelRequests, ASecondOpenOfAnOpenIdIsRefusedBeforeConnecting) {
  TunnelFixture t;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  // Started after the first open, so its opened line is not in this capture.
  TunnelLog log;
  EXPECT_EQ(t.ask("conn.open", open_c1), "error: bad_request: connection c1 is already open");
  // Still one: the second request was refused before it reached the connector.
  EXPECT_EQ(t.connects.size(), 1u);
  EXPECT_TRUE(log.lines().empty());
  // The first tunnel goes on.
  EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":0,"data":"b2s"})"), "{}");
  // Shows that the refused open neither replaced the entry nor reset its numbering, as seq 0 is
  // still the next one expected.
  EXPECT_EQ(t.system_received(), "ok");
}

// An unknown system and an unknown service of a known system get the same kind of answer. Only the
// log line names the service, so that is where the two can be told apart.
TEST(TunnelRequests, AnUnknownTargetIsRefusedAndLogged) {
  TunnelFixture t;
  TunnelLog log;
  EXPECT_EQ(t.ask("conn.open", R"({"conn":"c1","system":"S9","service":"rfc"})"),
            "error: refused_by_client: S9 is not a connection on this computer");
  EXPECT_EQ(t.ask("conn.open", R"({"conn":"c1","system":"S1","service":"ftp"})"),
            "error: refused_by_client: S1 is not a connection on this computer");
  EXPECT_EQ(log.lines(), (Lines{"INFO refused: not a connection on this computer conn=c1 system=S9 service=rfc",
                                "INFO refused: not a connection on this computer conn=c1 system=S1 service=ftp"}));
  // Neither request may lead to a connect, as no target was found for it.
  EXPECT_TRUE(t.connects.empty());
}

// Two deliveries of one tunnel: the first is held after it left the table's
// lock; the second, whose message came later, must not overtake it.
TEST(TunnelRequests, ConcurrentDeliveriesKeepSequenceOrder) {
  TunnelFixture t;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  // The gate keeps the first delivery parked until release sends, which makes the race between the
  // two happen the same way every time.
  auto [release, gate] = oneshot<bool>();
  std::optional<OneshotReceiver<bool>> held(std::move(gate));
  // Called with the message's number after the table's lock is released and before the write, the
  // stretch in which a later message could overtake.
  t.sap->services.tunnel.after_table_unlock = [&held](std::uint64_t seq) -> Task<void> {
    if (seq != 0 || !held) co_return;
    // The receiver is moved out and the optional emptied before waiting, so the gate is used once
    // and a further call for seq 0 passes straight through.
    OneshotReceiver<bool> receiver = std::move(*held);
    held.reset();
    (void)co_await receiver.receive();
  };
  std::optional<Result<json::Value>> first;
  std::optional<Result<json::Value>> second;
  // Both requests are locals of the test because the coroutine below takes them by reference, and
  // they have to outlive it.
  roster::Request zero = t.request("conn.data", R"({"conn":"c1","seq":0,"data":"MA"})");
  roster::Request one = t.request("conn.data", R"({"conn":"c1","seq":1,"data":"MQ"})");
  auto run = [](std::shared_ptr<app::App> app, const roster::Request& request,
                std::optional<Result<json::Value>>& out) -> Task<void> {
    out.emplace(co_await handle_tunnel_request(std::move(app), request));
  };
  spawn_detached(t.loop.executor(), run(t.f.shared_app(), zero, first));
  // Brings the first delivery to the gate before the second starts; without it the order of the
  // two would be left to the loop.
  t.drive_idle();
  spawn_detached(t.loop.executor(), run(t.f.shared_app(), one, second));
  t.drive_idle();
  // Seq 1 is next in the table's eyes, yet it may neither write nor answer while seq 0 is held.
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(t.system_received(), "");
  release.send(true);
  // Both answers are awaited before the test ends, since the coroutines write into its local
  // variables.
  t.drive_until([&] { return first && second; });
  EXPECT_EQ(t.system_received(), "01");
}

TEST(TunnelRequests, RevokedAccessEndsTheTunnels) {
  struct Case {
    std::string name;
    // Takes away what the tunnel depends on: the bridge that opened it, or the connection it leads
    // to.
    std::function<void(TunnelFixture&)> revoke;
  };
  const Case cases[] = {
      {"signed out",
       [](TunnelFixture& t) {
         // Changing the stored state does not end a tunnel by itself; end_revoked_tunnels compares
         // the table with it afterwards. Storing another bridge, the next row, needs no such call
         // here.
         t.sap->stored.with_lock([](sap::Stored& stored) { stored.bridge.reset(); });
         end_revoked_tunnels(*t.sap);
       }},
      {"another bridge",
       [](TunnelFixture& t) { EXPECT_TRUE(sap::store_bridge_record(*t.sap, sap::Bridge{"https://relay.test", "new", "box"}).ok()); }},
      {"the connection removed",
       [](TunnelFixture& t) {
         // S1 is the first stored connection, so erasing the front one removes the target of c1.
         t.sap->stored.with_lock([](sap::Stored& stored) { stored.connections.erase(stored.connections.begin()); });
         end_revoked_tunnels(*t.sap);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelFixture t;
    TunnelLog log;
    ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
    c.revoke(t);
    // The tunnel's end reaches the system's side only once the loop has run its task.
    t.drive_until([&] { return t.system_sees_end(); });
    EXPECT_TRUE(t.open_tunnels().empty());
    EXPECT_TRUE(t.system_sees_end());
    EXPECT_EQ(log.lines().back(), "INFO closed conn=c1 ended=path_lost");
  }
}

// The same rule as above, but reached through the public methods, which have to end the tunnels
// without the test calling end_revoked_tunnels.
TEST(TunnelRequests, SigningOutOrRemovingTheSystemThroughTheMethodsEndsTheTunnels) {
  for (const std::string method : {"sap.signOut", "sap.connections.remove"}) {
    SCOPED_TRACE(method);
    TunnelFixture t;
    // Replaces the background sync with one that finishes at once, so the methods start no other
    // work that could disturb the test.
    t.sap->services.background_sync = [](std::shared_ptr<sap::SapState>, std::shared_ptr<app::App>) -> Task<void> {
      co_return;
    };
    TunnelLog log;
    ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
    std::optional<Result<json::Value>> reply;
    auto call = [](std::shared_ptr<app::App> app, std::string name,
                   std::optional<Result<json::Value>>& out) -> Task<void> {
      // Both methods get the same parameters; the id names the connection to remove.
      json::Value params = json::Value(json::Object{{"id", "S1"}});
      out.emplace(co_await sap_api::handle_sap_request(std::move(params), std::move(app), std::move(name)));
    };
    spawn_detached(t.loop.executor(), call(t.f.shared_app(), method, reply));
    // The reply and the end of the connection can come in either order, so both are awaited.
    t.drive_until([&] { return reply.has_value() && t.system_sees_end(); });
    EXPECT_TRUE(t.open_tunnels().empty());
    EXPECT_TRUE(t.system_sees_end());
    EXPECT_EQ(log.lines().back(), "INFO closed conn=c1 ended=path_lost");
  }
}

TEST(TunnelRequests, AStoredBridgeOfTheSameKeyKeepsItsTunnels) {
  TunnelFixture t;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  // Only the last field differs from the bridge that opened c1. Tunnels hang on the key, so new
  // details under the same key must not cut them.
  EXPECT_TRUE(sap::store_bridge_record(*t.sap, sap::Bridge{"https://relay.test", std::string(TunnelFixture::bridge_key), "box2"}).ok());
  EXPECT_EQ(t.open_tunnels(), Lines{"c1"});
}

// A stored system of the gateway's list, not set up on this computer.
void adopt(TunnelFixture& t, std::string id, std::string address, std::uint16_t http_port) {
  sap::Connection adopted;
  adopted.id = std::move(id);
  adopted.address = std::move(address);
  adopted.sysnr = "00";
  adopted.http_port = http_port;
  // Written straight into the stored list, past the methods that set up a connection, so the
  // system does not count as set up on this computer.
  t.sap->stored.with_lock([&](sap::Stored& stored) { stored.connections.push_back(std::move(adopted)); });
}

// Applies the address rules to a whole open request. An adopted system may not lead to a local
// address, and a system set up here may, unless the port belongs to this process.
TEST(TunnelRequests, TheBridgeReachesSapSystemsOnly) {
  namespace asio = boost::asio;
  const std::string local = " is at a loopback or link-local address and was not set up on this computer";
  const std::string own = " points at a port of this Runner itself";
  struct Case {
    std::string name;
    std::function<void(TunnelFixture&)> arrange;
    std::string system;
    std::string refusal;
  };
  const Case cases[] = {
      {"adopted at a loopback address",
       [](TunnelFixture& t) { adopt(t, "S3", "127.0.0.1", t.listener_port()); }, "S3", "S3" + local},
      {"adopted at a name that gives a loopback address among others",
       [](TunnelFixture& t) {
         t.names["sap.rebind.test"] = {"10.0.0.5", "127.0.0.1"};
         adopt(t, "S3", "sap.rebind.test", t.listener_port());
       },
       "S3", "S3" + local},
      {"adopted at the link-local metadata address",
       [](TunnelFixture& t) { adopt(t, "S3", "169.254.169.254", 80); }, "S3", "S3" + local},
      {"adopted at an IPv4-mapped loopback address",
       [](TunnelFixture& t) { adopt(t, "S3", "::ffff:127.0.0.1", t.listener_port()); }, "S3", "S3" + local},
      {"set up here, at the local API's port",
       [](TunnelFixture& t) {
         // The fixture's own listener is declared a port of this process, so the address S1
         // normally reaches is now refused.
         t.own_listeners = {asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), t.listener_port())};
       },
       "S1", "S1" + own},
      {"set up here by name, a listener on every address",
       [](TunnelFixture& t) {
         t.sap->stored.with_lock([](sap::Stored& stored) { stored.connections[0].address = "localhost"; });
         t.own_listeners = {asio::ip::tcp::endpoint(asio::ip::address_v4::any(), t.listener_port())};
       },
       "S1", "S1" + own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelFixture t;
    // Comes before the open, because names, listeners and stored connections are read while the
    // request is handled.
    c.arrange(t);
    TunnelLog log;
    EXPECT_EQ(t.ask("conn.open", R"({"conn":"c1","system":")" + c.system + R"(","service":"http"})"),
              "error: refused_by_client: " + c.refusal);
    // Refused before any connect.
    EXPECT_TRUE(t.connects.empty());
    EXPECT_TRUE(t.open_tunnels().empty());
    ASSERT_EQ(log.lines().size(), 1u);
    // Only the two ends of the line are compared, as the address and port between them differ from
    // row to row.
    EXPECT_TRUE(log.lines()[0].starts_with("WARN refused a connection the bridge may not open conn=c1 system=" +
                                           c.system + " service=http address="))
        << log.lines()[0];
    EXPECT_TRUE(log.lines()[0].ends_with(" error=refused_by_client: " + c.refusal)) << log.lines()[0];
  }
}

// The data goes into the JSON text without escaping, so callers must pass base64url text, which
// has no quotes or backslashes.
std::string data_body(std::uint64_t seq, const std::string& data) {
  return R"({"conn":"c1","seq":)" + std::to_string(seq) + R"(,"data":")" + data + "\"}";
}

std::size_t held_bytes(TunnelFixture& t) {
  // Reads the total of the whole table, not of one tunnel, so it falls to zero only when each
  // tunnel has let go of its bytes.
  return t.sap->tunnels.with_lock([](const TunnelTable& table) { return table.held->bytes.load(); });
}

// Largest chunks, in order, as a bridge that does not wait for answers
// sends them, to a system that never reads, until one is refused. The
// requests beyond the channel wait for room, at most the pending limit of
// them, and the tunnel holds no more than its places.
struct Flood {
  // How many chunks were accepted, which is also the number of the refused one: after 0 to 9 are
  // accepted it is 10.
  std::uint64_t taken = 0;
  // Each answer is shared with its coroutine, so it stays valid when the vector grows or the Flood
  // is returned while requests still wait.
  std::vector<std::shared_ptr<std::optional<Result<json::Value>>>> answers;
  std::size_t unanswered() const {
    return std::count_if(answers.begin(), answers.end(), [](const auto& answer) { return !answer->has_value(); });
  }
};

Flood flood_until_full(TunnelFixture& t, const std::string& chunk) {
  auto run = [](std::shared_ptr<app::App> app, roster::Request request,
                std::shared_ptr<std::optional<Result<json::Value>>> out) -> Task<void> {
    out->emplace(co_await handle_tunnel_request(std::move(app), request));
  };
  Flood flood;
  // The bound keeps the test finite if nothing is ever refused; the check after the loop then
  // fails.
  for (std::uint64_t seq = 0; seq < 400; ++seq) {
    auto answer = std::make_shared<std::optional<Result<json::Value>>>();
    spawn_detached(t.loop.executor(), run(t.f.shared_app(), t.request("conn.data", data_body(seq, chunk)), answer));
    // Lets this request settle, answered or waiting, before the next is sent, so the first refusal
    // is found at its exact number.
    t.drive_idle();
    // An answer that is absent means the request waits for room, which counts as taken; only an
    // error ends the loop.
    if (answer->has_value() && !(*answer)->ok()) {
      EXPECT_EQ((*answer)->error().message(), tunnel_full_text);
      break;
    }
    flood.answers.push_back(answer);
    flood.taken = seq + 1;
  }
  EXPECT_LT(flood.taken, 400u);
  EXPECT_LE(flood.unanswered(), tunnel_pending_limit);
  // At least one request must be waiting, otherwise the bridge was never slowed down before being
  // refused.
  EXPECT_GT(flood.unanswered(), 0u);
  EXPECT_LE(held_bytes(t), tunnel_held_limit * tunnel_chunk_limit);
  return flood;
}

TEST(TunnelRequests, ASystemThatDoesNotReadMakesTheBridgeWaitNotThisComputer) {
  TunnelFixture t;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  const std::string chunk = encode_base64(std::string(tunnel_chunk_limit, 'z'), Base64::url_safe_unpadded);
  Flood flood = flood_until_full(t, chunk);
  const std::uint64_t taken = flood.taken;
  // Counts the messages of c1 in all the places they can be held, so the refusal came exactly at
  // the limit and not early.
  EXPECT_EQ(t.sap->tunnels.with_lock(
                [](const TunnelTable& table) { return table.entries.at("c1").held->messages.load(); }),
            tunnel_held_limit);
  // Refused again while full; ahead of a gap too, and that does not end it.
  EXPECT_EQ(t.ask("conn.data", data_body(taken, chunk)), "error: " + std::string(tunnel_full_text));
  EXPECT_EQ(t.ask("conn.data", data_body(taken + 1, "eA")), "error: " + std::string(tunnel_full_text));
  EXPECT_EQ(t.open_tunnels(), Lines{"c1"});
  // Once the system reads, the waiting requests are answered, the refused
  // number is taken when sent again, and everything arrives whole and in
  // order.
  std::size_t received = 0;
  t.drive_without_time([&] {
    // system_received gives only what arrived since the last call, so the sizes are added up over
    // the rounds.
    received += t.system_received().size();
    return received == taken * tunnel_chunk_limit && held_bytes(t) == 0 && flood.unanswered() == 0;
  });
  ASSERT_EQ(received, taken * tunnel_chunk_limit);
  EXPECT_EQ(flood.unanswered(), 0u);
  EXPECT_EQ(held_bytes(t), 0u);
  // A refusal for lack of room leaves the number unused, so the bridge can send it again and the
  // stream has no gap.
  EXPECT_EQ(t.ask("conn.data", data_body(taken, "eQ")), "{}");
  std::string last;
  // The byte may still be on its way after the answer, so reading is repeated until something
  // arrives.
  t.drive_without_time([&] {
    last += t.system_received();
    return !last.empty();
  });
  EXPECT_EQ(last, "y");
}

TEST(TunnelRequests, SigningOutEndsEveryTunnelWhateverItWaitsOnAndFreesWhatItHeld) {
  TunnelFixture t;
  t.sap->services.background_sync = [](std::shared_ptr<sap::SapState>, std::shared_ptr<app::App>) -> Task<void> {
    co_return;
  };
  TunnelLog log;
  // This tunnel has nothing to write and waits for messages, the other state in which signing out
  // has to reach it.
  ASSERT_EQ(t.ask("conn.open", R"({"conn":"idle","system":"S1","service":"http"})"), "{}");
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  // The system behind c1 does not read: its task waits on a write, and
  // requests on a full channel.
  Flood flood = flood_until_full(t, encode_base64(std::string(tunnel_chunk_limit, 'z'), Base64::url_safe_unpadded));
  // Without held bytes the later check for zero would prove nothing.
  EXPECT_GT(held_bytes(t), 0u);
  std::optional<Result<json::Value>> reply;
  auto call = [](std::shared_ptr<app::App> app, std::optional<Result<json::Value>>& out) -> Task<void> {
    out.emplace(co_await sap_api::handle_sap_request(json::Value(json::Object{}), std::move(app), "sap.signOut"));
  };
  spawn_detached(t.loop.executor(), call(t.f.shared_app(), reply));
  // No time passes on the clock: the end waits for nothing.
  // The system reads nothing meanwhile: its connection is reset, and what
  // it was sent is dropped.
  t.drive_without_time([&] {
    // Waits for every effect together, because the reply, the socket, the counters and the log
    // lines are not bound to one order.
    return reply.has_value() && t.open_tunnels().empty() && t.system_sees_end() && held_bytes(t) == 0 &&
           flood.unanswered() == 0 && log.lines().size() >= 2;
  });
  // The requests that waited for room are answered.
  EXPECT_EQ(flood.unanswered(), 0u);
  EXPECT_TRUE(reply.has_value());
  EXPECT_TRUE(t.open_tunnels().empty());
  EXPECT_TRUE(t.system_sees_end());
  EXPECT_EQ(held_bytes(t), 0u);
  Lines closed;
  for (const std::string& line : log.lines()) {
    if (line.starts_with("INFO closed")) closed.push_back(line);
  }
  // Sorted because the two tunnels end in tasks of their own, and their order is not part of the
  // rule.
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (Lines{"INFO closed conn=c1 ended=path_lost", "INFO closed conn=idle ended=path_lost"}));
}

// Each request carries its creation time. One made before the tunnel was opened belongs to an
// earlier tunnel of the same id and must not touch the new one.
TEST(TunnelRequests, AReplayedRequestFindsNoReopenedTunnel) {
  TunnelFixture t;
  const auto at = [&](std::string verb, std::string_view body, double created_at) {
    roster::Request request = t.request(std::move(verb), body);
    request.created_at = created_at;
    return request;
  };
  // Kept so that the very same request can be sent twice, first to its own tunnel and later to the
  // reopened one.
  const roster::Request old_data = at("conn.data", R"({"conn":"c1","seq":0,"data":"b2xk"})", 101);
  ASSERT_EQ(t.ask(at("conn.open", open_c1, 100)), "{}");
  ASSERT_EQ(t.ask(old_data), "{}");
  EXPECT_EQ(t.system_received(), "old");
  ASSERT_EQ(t.ask(at("conn.close", R"({"conn":"c1","seq":1})", 102)), "{}");
  t.drive_until([&] { return t.open_tunnels().empty(); });
  ASSERT_EQ(t.ask(at("conn.open", open_c1, 200)), "{}");
  // Created at 101, before the opening at 200. Its seq 0 is just what the new tunnel expects next,
  // so the number alone would let the old bytes in.
  EXPECT_EQ(t.ask(old_data), "error: path_lost: no connection c1");
  // The replayed close is turned away by its time as well, and the new tunnel stays open.
  EXPECT_EQ(t.ask(at("conn.close", R"({"conn":"c1","seq":1})", 102)), "error: path_lost: no connection c1");
  // Seq 0 is still free, so the replayed data was not counted as the first message.
  EXPECT_EQ(t.ask(at("conn.data", R"({"conn":"c1","seq":0,"data":"bmV3"})", 201)), "{}");
  EXPECT_EQ(t.system_received(), "new");
  EXPECT_EQ(t.open_tunnels(), Lines{"c1"});
}

}  // namespace
}  // namespace zelto::tunnel
