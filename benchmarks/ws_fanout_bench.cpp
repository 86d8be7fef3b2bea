// Fan-out of App events to local WebSocket clients: 10 000 events of about
// 2 KiB to nine clients that read everything, with and without a tenth
// client that stops reading. The slow client must not hold the others back:
// compare the two runs' times.
//
// The events go out in bursts of half the App's channel and the next burst
// waits until every reading client has its last event, so a reading client
// never falls behind and the time is the delivery itself.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/ws_test_peers.hpp"

namespace zelto {
namespace {

constexpr int event_count = 10000;
constexpr int reading_clients = 9;
constexpr int burst = static_cast<int>(kBroadcastCapacity / 2);
const std::string padding(2000, 'x');

// The number a relay.status event of this benchmark carries, or -1.
int event_number(const std::string& text) {
  if (!text.starts_with(R"({"event":"relay.status")")) return -1;
  const auto at = text.find(padding);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + padding.size());
}

// Reads until the last event; `seen` is the newest number read.
void read_all(testing::TestClient& client, std::atomic<int>& seen) {
  for (;;) {
    const int number = event_number(client.receive());
    if (number < 0) continue;
    seen.store(number, std::memory_order_release);
    if (number == event_count - 1) return;
  }
}

void wait_for(const std::vector<std::atomic<int>>& seen, int number) {
  for (const auto& one : seen) {
    while (one.load(std::memory_order_acquire) < number) std::this_thread::yield();
  }
}

void BM_FanOut(benchmark::State& state) {
  const bool with_slow_client = state.range(0) != 0;
  for (auto _ : state) {
    testing::AppFixture fixture;
    fixture.unsubscribe();
    auto methods = std::make_shared<local_api::MethodRegistry>(local_api::standard_methods());
    testing::TestWsServer server(fixture.shared_app(), methods);
    std::vector<std::unique_ptr<testing::TestClient>> clients;
    for (int i = 0; i < reading_clients; ++i) {
      clients.push_back(std::make_unique<testing::TestClient>(server.port()));
      clients.back()->send(R"({"id":1,"method":"hello"})");
      clients.back()->receive_reply();
    }
    std::optional<testing::TestClient> slow;
    if (with_slow_client) {
      slow.emplace(server.port());
      slow->send(R"({"id":1,"method":"hello"})");
      slow->receive_reply();  // and nothing more from here on
    }
    std::vector<std::atomic<int>> seen(reading_clients);
    for (auto& one : seen) one.store(-1);

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    for (int i = 0; i < reading_clients; ++i) {
      readers.emplace_back([&, i] { read_all(*clients[i], seen[i]); });
    }
    for (int i = 0; i < event_count; ++i) {
      roster::broadcast_event(fixture.app(), roster::RelayStatusEvent{{.url = padding + std::to_string(i)}});
      if ((i + 1) % burst == 0) wait_for(seen, i);
    }
    for (auto& reader : readers) reader.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    state.SetIterationTime(took.count());
    clients.clear();
    slow.reset();
  }
  state.SetItemsProcessed(state.iterations() * event_count * reading_clients);
}
BENCHMARK(BM_FanOut)->ArgName("slow_client")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelto

BENCHMARK_MAIN();
