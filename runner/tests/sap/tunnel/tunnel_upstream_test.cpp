#include "runner/src/sap/tunnel/tunnel_upstream.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include <boost/asio/write.hpp>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/tests/support/tunnel_fixture.hpp"

namespace zelto::tunnel {
namespace {

using testing::TunnelFixture;

constexpr std::string_view open_c1 = R"({"conn":"c1","system":"S1","service":"http"})";

void write_to_tunnel(TunnelFixture& t, std::string_view bytes) {
  boost::asio::write(t.system(), boost::asio::buffer(bytes.data(), bytes.size()));
}

std::string bytes_of(const TunnelFixture::PeerCall& call) {
  const json::Value* data = call.body.find("data");
  if (!data) return "(none)";
  auto decoded = decode_base64(data->as_string(), Base64::url_safe_unpadded);
  return decoded ? std::string(decoded->begin(), decoded->end()) : "(not unpadded base64url)";
}

std::uint64_t seq_of(const TunnelFixture::PeerCall& call) { return *call.body.find("seq")->as_u64(); }

std::string verbs(const TunnelFixture& t) {
  std::string text;
  for (const auto& call : t.calls) text += (text.empty() ? "" : " ") + call.verb + "#" + std::to_string(seq_of(call));
  return text;
}

TEST(TunnelUpstream, ASystemThatEndsAtOnceGetsOnlyAClose) {
  TunnelFixture t;
  testing::LogCapture log("zelto::sap::tunnel=info");
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  t.system().shutdown(boost::asio::socket_base::shutdown_send);
  t.drive_until([&] { return t.open_tunnels().empty(); });
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(t.calls[0].runner_id, TunnelFixture::bridge_key);
  EXPECT_EQ(json::write_compact(t.calls[0].body), R"({"conn":"c1","seq":0})");
  EXPECT_EQ(t.calls[0].verb, "conn.close");
  EXPECT_EQ(t.calls[0].limit, std::chrono::seconds(60));
  EXPECT_EQ(log.lines().back(), " INFO closed conn=c1");
}

TEST(TunnelUpstream, BytesThatComeTogetherLeaveInChunksOfTwoMebibytes) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {{2'097'152, {2'097'152}}, {2'097'153, {2'097'152, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TunnelFixture t;
    ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    // The clock stands still while the bytes flow, so nothing cuts a chunk
    // but its size.
    std::thread writer([&] { write_to_tunnel(t, bytes); });
    t.drive_without_time([&] { return t.calls.size() == 1; });
    writer.join();
    t.drive_until([&] { return t.calls.size() == c.chunks.size(); });
    ASSERT_EQ(t.calls.size(), c.chunks.size());
    std::string carried;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(t.calls[i].verb, "conn.data");
      EXPECT_EQ(seq_of(t.calls[i]), i);
      const std::string chunk = bytes_of(t.calls[i]);
      EXPECT_EQ(chunk.size(), c.chunks[i]);
      EXPECT_EQ(t.calls[i].body.find("data")->as_string().find('='), std::string::npos);
      carried += chunk;
    }
    EXPECT_TRUE(carried == bytes);
    EXPECT_EQ(t.sap->tunnels.with_lock([](const TunnelTable& table) {
      return table.entries.at("c1").counters->bytes_to_peer.load();
    }), c.size);
  }
}

TEST(TunnelUpstream, BytesWithinAMillisecondTravelTogether) {
  TunnelFixture t;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  write_to_tunnel(t, "a");
  t.drive_idle();
  t.f.clock().advance(std::chrono::microseconds(900));
  write_to_tunnel(t, "b");
  t.drive_idle();
  t.drive_until([&] { return t.calls.size() == 1; });
  // Two milliseconds later: a request of its own.
  t.f.clock().advance(std::chrono::milliseconds(2));
  write_to_tunnel(t, "c");
  t.drive_until([&] { return t.calls.size() == 2; });
  ASSERT_EQ(t.calls.size(), 2u);
  EXPECT_EQ(bytes_of(t.calls[0]), "ab");
  EXPECT_EQ(json::write_compact(t.calls[1].body), R"({"conn":"c1","data":"Yw","seq":1})");
}

// With several workers, the reactor can report a readiness whose bytes an
// earlier read already took. Here the test takes them itself between the
// readiness and the pump's read: that read must come back empty-handed at
// once, not wait in the kernel, and the pump must go on waiting.
TEST(TunnelUpstream, AReadinessWhoseBytesAreGoneDoesNotHoldThePump) {
  TunnelFixture t;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  write_to_tunnel(t, "a");
  t.drive_idle();
  // The pump waits within its window (the clock stands still).
  write_to_tunnel(t, "b");
  // One step: the reactor finds the descriptor readable and completes the
  // wait; the pump's read is still to run.
  t.loop.context().restart();
  ASSERT_EQ(t.loop.context().run_one(), 1u);
  char taken[8];
  ASSERT_EQ(::recv(t.tunnel_side, taken, sizeof taken, MSG_DONTWAIT), 1);
  t.drive_idle();
  EXPECT_TRUE(t.calls.empty());
  write_to_tunnel(t, "c");
  t.drive_until([&] { return t.calls.size() == 1; });
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(bytes_of(t.calls[0]), "ac");
}

TEST(TunnelUpstream, EightChunksAreInFlightAndTheCloseWaitsForAllOfThem) {
  TunnelFixture t;
  t.hold_answers = true;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  for (std::size_t i = 0; i < 9; ++i) {
    write_to_tunnel(t, std::string(1, static_cast<char>('a' + i)));
    t.drive_until([&] { return t.calls.size() == std::min<std::size_t>(i + 1, 8); });
    t.f.clock().advance(std::chrono::milliseconds(2));
  }
  t.drive_idle();
  EXPECT_EQ(t.calls.size(), 8u);
  t.answer_next();
  t.drive_until([&] { return t.calls.size() == 9; });
  EXPECT_EQ(bytes_of(t.calls[8]), "i");
  t.system().shutdown(boost::asio::socket_base::shutdown_send);
  for (int answered = 0; answered < 7; ++answered) {
    t.answer_next();
    t.drive_idle();
    EXPECT_EQ(t.calls.size(), 9u) << "the close left with a chunk unanswered";
  }
  t.answer_next();
  t.drive_until([&] { return t.calls.size() == 10; });
  EXPECT_EQ(verbs(t),
            "conn.data#0 conn.data#1 conn.data#2 conn.data#3 conn.data#4 conn.data#5 conn.data#6 conn.data#7 "
            "conn.data#8 conn.close#9");
}

// The bridge hears of every end it did not make, numbered after what was
// sent, so it never waits for the rest of a stream that will not come.
TEST(TunnelUpstream, AFailedChunkEndsTheTunnelAtTheNextWithALostPathClose) {
  TunnelFixture t;
  testing::LogCapture log("zelto::sap::tunnel=info");
  t.hold_answers = true;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  write_to_tunnel(t, "a");
  t.drive_until([&] { return t.calls.size() == 1; });
  t.answer_next("Rig did not answer in time.");
  t.drive_idle();
  t.f.clock().advance(std::chrono::milliseconds(2));
  write_to_tunnel(t, "b");
  t.drive_until([&] { return t.open_tunnels().empty(); });
  EXPECT_EQ(log.lines().back(), " INFO closed conn=c1 ended=path_lost");
  EXPECT_TRUE(t.system_sees_end());
  t.drive_until([&] { return t.calls.size() == 2; });
  ASSERT_EQ(t.calls.size(), 2u) << "the bridge was never told";
  EXPECT_EQ(t.calls[1].verb, "conn.close");
  EXPECT_EQ(json::write_compact(t.calls[1].body), R"({"code":"path_lost","conn":"c1","seq":1})");
}

// A chunk that fails while the system has nothing more to send ends the
// tunnel all the same: the bridge hears at once, not only once the system
// sends again, which an echo waiting for the bridge never does.
TEST(TunnelUpstream, AFailedChunkEndsTheTunnelAtOnceWhileTheSystemSendsNothing) {
  TunnelFixture t;
  testing::LogCapture log("zelto::sap::tunnel=info");
  t.hold_answers = true;
  ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
  write_to_tunnel(t, "a");
  t.drive_until([&] { return t.calls.size() == 1; });
  t.answer_next("Rig did not answer in time.");
  t.drive_until([&] { return t.calls.size() == 2; });
  ASSERT_EQ(t.calls.size(), 2u) << "the bridge was never told";
  EXPECT_EQ(t.calls[1].verb, "conn.close");
  EXPECT_EQ(json::write_compact(t.calls[1].body), R"({"code":"path_lost","conn":"c1","seq":1})");
  EXPECT_TRUE(t.open_tunnels().empty());
  EXPECT_EQ(log.lines().back(), " INFO closed conn=c1 ended=path_lost");
  EXPECT_TRUE(t.system_sees_end());
}

// How the tunnel ends and what the bridge gets for it: nothing more when it
// closed the tunnel itself, one close after the system's end, a lost-path
// close when the tunnel is ended here.
TEST(TunnelUpstream, EveryEndTheBridgeDidNotMakeReachesItOnce) {
  enum class End { bridge_close, system_end, ended_here };
  struct Case {
    End end;
    std::string_view closes;
  };
  const Case cases[] = {
      {End::bridge_close, ""},
      {End::system_end, R"({"conn":"c1","seq":0})"},
      {End::ended_here, R"({"code":"path_lost","conn":"c1","seq":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closes);
    TunnelFixture t;
    ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
    switch (c.end) {
      case End::bridge_close:
        ASSERT_EQ(t.ask("conn.close", R"({"conn":"c1","seq":0})"), "{}");
        break;
      case End::system_end:
        t.system().shutdown(boost::asio::socket_base::shutdown_send);
        break;
      case End::ended_here:
        t.sap->tunnels.with_lock([](TunnelTable& table) { (void)remove_tunnel(table, "c1", table.last_serial); });
        break;
    }
    t.drive_until([&] { return t.open_tunnels().empty(); });
    t.drive_idle();
    std::string closes;
    for (const auto& call : t.calls) {
      EXPECT_EQ(call.verb, "conn.close");
      closes += (closes.empty() ? "" : " ") + json::write_compact(call.body);
    }
    EXPECT_EQ(closes, c.closes);
  }
}

// A relay outage with its reconnect back-off outlasts the ten seconds a
// chunk waits for the peer; the end still reaches the bridge once the peer
// is back, or a bridge with nothing more to send would wait for good.
TEST(TunnelUpstream, AnEndWaitsForAPeerAwayLongerThanAChunkWould) {
  for (const bool system_ends : {true, false}) {
    SCOPED_TRACE(system_ends ? "the system's end" : "ended here");
    TunnelFixture t;
    ASSERT_EQ(t.ask("conn.open", open_c1), "{}");
    t.peer_online = false;
    const Clock::TimePoint away = t.f.clock().now();
    if (system_ends) {
      t.system().shutdown(boost::asio::socket_base::shutdown_send);
    } else {
      t.sap->tunnels.with_lock([](TunnelTable& table) { (void)remove_tunnel(table, "c1", table.last_serial); });
    }
    t.drive_until([&] {
      if (t.f.clock().now() - away >= std::chrono::seconds(40)) t.peer_online = true;
      return !t.calls.empty();
    });
    ASSERT_EQ(t.calls.size(), 1u);
    EXPECT_EQ(t.calls[0].verb, "conn.close");
    EXPECT_GE(t.calls[0].at - away, std::chrono::seconds(40));
    EXPECT_LE(t.calls[0].at - away, std::chrono::milliseconds(40100));
  }
}

struct ConnRequest : ::testing::Test {
  TunnelFixture t;
  TunnelPeer peer{t.f.shared_app(), t.sap, "c1", std::string(TunnelFixture::bridge_key),
                  std::make_shared<TunnelCounters>()};
  Clock::TimePoint start = t.f.clock().now();
  std::optional<Result<json::Value>> result;

  static Task<void> keep(const TunnelPeer& peer, std::optional<Result<json::Value>>& out) {
    json::Value body = json::Value(json::Object{{"conn", "c1"}, {"seq", 0}});
    std::string verb = "conn.close";
    out.emplace(co_await send_conn_request(peer, std::move(verb), std::move(body)));
  }
  void send(const std::function<void()>& each_turn = {}) {
    spawn_detached(t.loop.executor(), keep(peer, result));
    t.drive_until([&] {
      if (each_turn) each_turn();
      return result.has_value();
    });
  }
};

TEST_F(ConnRequest, APeerOfflineForMoreThanTenSecondsIsTriedOnceAfterThem) {
  t.peer_online = false;
  send();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().message(), "Rig is offline.");
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(t.calls[0].at - start, std::chrono::seconds(10));
}

TEST_F(ConnRequest, APeerOnlineAfterThreeSecondsGetsTheRequestWithinAPoll) {
  t.peer_online = false;
  send([&] {
    if (t.f.clock().now() - start >= std::chrono::seconds(3)) t.peer_online = true;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_GE(t.calls[0].at - start, std::chrono::seconds(3));
  EXPECT_LE(t.calls[0].at - start, std::chrono::milliseconds(3100));
}

TEST_F(ConnRequest, NoAnswerWithinItsLimitIsNotTriedAgain) {
  t.hold_answers = true;
  spawn_detached(t.loop.executor(), keep(peer, result));
  t.drive_until([&] { return t.calls.size() == 1; });
  EXPECT_EQ(t.calls[0].limit, std::chrono::seconds(60));
  // The exchange gives up after its limit.
  t.f.clock().advance(std::chrono::seconds(60));
  t.answer_next("Rig did not answer in time.");
  t.drive_until([&] { return result.has_value(); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error().message(), "Rig did not answer in time.");
  EXPECT_EQ(t.calls.size(), 1u);
}

}  // namespace
}  // namespace zelto::tunnel
