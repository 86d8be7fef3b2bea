// Sending one 2 MiB conn.data of a tunnel: the chunk encoded as base64url
// into the request body, the request signed with this machine's key,
// sealed to the peer's box key and queued in the outbox (the answer is not
// waited for). Beside it, the same base64url encoder, the same libsodium
// calls (Ed25519, sealed box) and the same SQLite outbox INSERT made
// directly through the C API. Target: at most 1.5 times the direct calls; the ratio is printed
// after the runs.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/src/base/base64.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"
#include "benchmarks/support/direct_store.hpp"
#include "runner/src/app/app.hpp"
#include "runner/src/app/relay_settings.hpp"
#include "runner/src/identity/machine_file.hpp"
#include "runner/src/keys/key_set.hpp"
#include "runner/src/requests/send_request.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/identity_fixture.hpp"

namespace {

using namespace zelto;

constexpr std::size_t kChunk = 2 * 1024 * 1024;
constexpr int kRounds = 20;

double send_seconds = 0;
double direct_seconds = 0;

std::string chunk_bytes() {
  std::string bytes(kChunk, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  return bytes;
}

void BM_SendConnData(benchmark::State& state) {
  zelto::testing::AppFixture f{zelto::testing::AppFixture::Unopened{}};
  f.use_production_keys();
  f.set_variable("ZELTO_RELAY_URL", "http://127.0.0.1:1");
  f.open();
  zelto::testing::TestLoop loop;
  const keys::MachineKeys machine = keys::generate_machine_keys();
  const keys::MachineKeys peer = keys::generate_machine_keys();
  identity::MachineFile record = zelto::testing::AppFixture::sample_machine_record();
  record.machine_secret = machine.secret_text();
  f.app().machine.with_lock([&](std::optional<identity::MachineFile>& m) { m = record; });
  roster::Device device = zelto::testing::AppFixture::sample_device(peer.signing_public_key_text(), "Bridge");
  device.box_pubkey = peer.box_public_key_text();
  f.add_device(device);
  f.app().state.with_lock([&](app::RosterState& s) { s.online_machines.insert(device.id); });
  const std::string bytes = chunk_bytes();
  for (auto _ : state) {
    std::chrono::steady_clock::duration spent{};
    for (int i = 0; i < kRounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      json::Object body;
      body.set("conn", json::Value("c1"));
      body.set("data", json::Value(encode_base64(bytes, Base64::url_safe_unpadded)));
      body.set("seq", json::Value(i));
      // A zero limit: the request is queued and nothing waits for its answer.
      const Result<json::Value> sent = loop.run(requests::send_request_to_runner(
          f.app(), device.id, "conn.data", json::Value(std::move(body)), std::chrono::seconds(0)));
      spent += std::chrono::steady_clock::now() - start;
      // Only the wait for an answer may have failed.
      if (sent.ok() || sent.error().message() != requests::no_answer_text(device.name)) std::abort();
      const std::vector<store::OutboxEntry> queued = zelto::testing::drain_outbox(f.app());
      if (queued.size() != 1 || queued[0].ciphertext.size() < kChunk * 4 / 3) std::abort();
    }
    send_seconds = std::chrono::duration<double>(spent).count();
    state.SetIterationTime(send_seconds);
  }
  state.counters["per_chunk_ms"] = send_seconds / kRounds * 1e3;
}
BENCHMARK(BM_SendConnData)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_DirectCalls(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  zelto::testing::TempFolder folder;
  bench::DirectStore store(folder.str() + "/direct.db", "request");
  std::vector<std::uint8_t> sign_public(crypto_sign_PUBLICKEYBYTES);
  std::vector<std::uint8_t> sign_secret(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(sign_public.data(), sign_secret.data());
  std::vector<std::uint8_t> box_public(crypto_box_PUBLICKEYBYTES);
  std::vector<std::uint8_t> box_secret(crypto_box_SECRETKEYBYTES);
  crypto_box_keypair(box_public.data(), box_secret.data());
  const std::string bytes = chunk_bytes();
  const std::string recipient = "peer";
  std::string message;
  std::vector<std::uint8_t> signature(crypto_sign_BYTES);
  std::vector<std::uint8_t> boxed;
  for (auto _ : state) {
    std::chrono::steady_clock::duration spent{};
    for (int i = 0; i < kRounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      // The same encoder: libsodium's constant-time one is several times
      // slower and would flatter the ratio. The buffers are reused, as a
      // hand-written sender would.
      const std::string text = encode_base64(bytes, Base64::url_safe_unpadded);
      message.assign(R"({"id":"req-1","verb":"conn.data","body":{"conn":"c1","data":")");
      message.append(text).append(R"(","seq":0}})");
      crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const std::uint8_t*>(message.data()),
                           message.size(), sign_secret.data());
      boxed.resize(message.size() + crypto_box_SEALBYTES);
      crypto_box_seal(boxed.data(), reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                      box_public.data());
      store.queue("blob-" + std::to_string(i), recipient, boxed);
      spent += std::chrono::steady_clock::now() - start;
      bench::exec_sql(store.db(), "DELETE FROM outbox");
    }
    direct_seconds = std::chrono::duration<double>(spent).count();
    state.SetIterationTime(direct_seconds);
  }
  state.counters["per_chunk_ms"] = direct_seconds / kRounds * 1e3;
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (send_seconds > 0 && direct_seconds > 0) {
    std::printf("sending a 2 MiB conn.data / the direct calls: %.2fx (target <= 1.5)\n", send_seconds / direct_seconds);
  }
  return 0;
}
