// Sending one 2 MiB conn.data of a tunnel: the chunk encoded as base64url
// into the request body, the request signed with this machine's key,
// sealed to the peer's box key and queued in the outbox (the answer is not
// waited for). Beside it, the same base64url encoder, the same libsodium
// calls (Ed25519, sealed box) and the same SQLite outbox INSERT made
// directly through the C API, the two taking turns chunk by chunk. Target:
// at most 1.5 times the direct calls; the median ratio of the rounds is
// printed after the run.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/src/base/base64.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"
#include "benchmarks/support/direct_store.hpp"
#include "benchmarks/support/program_allocator.hpp"
#include "runner/src/devices/requests/send_request.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/identity_fixture.hpp"

namespace {

using namespace zelto;

constexpr std::size_t kChunk = 2 * 1024 * 1024;
constexpr int kRounds = 20;

using Seconds = std::chrono::duration<double>;

double median_ratio = 0;

std::string chunk_bytes() {
  std::string bytes(kChunk, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  return bytes;
}

// The Runner's side: an App with this machine's keys and the peer in its
// roster, online.
class Sender {
 public:
  Sender() : f_{zelto::testing::AppFixture::Unopened{}} {
    f_.use_production_keys();
    f_.set_variable("ZELTO_RELAY_URL", "http://127.0.0.1:1");
    f_.open();
    identity::MachineFile record = zelto::testing::AppFixture::sample_machine_record();
    record.machine_secret = machine_.secret_text();
    f_.app().identity.machine.with_lock([&](std::optional<identity::MachineFile>& m) { m = record; });
    device_ = zelto::testing::AppFixture::sample_device(peer_.signing_public_key_text(), "Bridge");
    device_.box_pubkey = peer_.box_public_key_text();
    f_.add_device(device_);
    f_.app().roster.state.with_lock([&](roster::RosterState& s) { s.online_machines.insert(device_.id); });
  }

  Seconds send(const std::string& bytes, int seq) {
    const auto start = std::chrono::steady_clock::now();
    json::Object body;
    body.set("conn", json::Value("c1"));
    body.set("data", json::Value(encode_base64(bytes, Base64::url_safe_unpadded)));
    body.set("seq", json::Value(seq));
    // A zero limit: the request is queued and nothing waits for its answer.
    const Result<json::Value> sent = loop_.run(requests::send_request_to_runner(
        f_.app(), device_.id, "conn.data", json::Value(std::move(body)), std::chrono::seconds(0)));
    const Seconds spent = std::chrono::steady_clock::now() - start;
    // Only the wait for an answer may have failed.
    if (sent.ok() || sent.error().message() != requests::no_answer_text(device_.name)) std::abort();
    const std::vector<store::OutboxEntry> queued = zelto::testing::drain_outbox(f_.app());
    if (queued.size() != 1 || queued[0].ciphertext.size() < kChunk * 4 / 3) std::abort();
    return spent;
  }

 private:
  zelto::testing::AppFixture f_;
  zelto::testing::TestLoop loop_;
  const keys::MachineKeys machine_ = keys::generate_machine_keys();
  const keys::MachineKeys peer_ = keys::generate_machine_keys();
  roster::Device device_;
};

// The same work by hand: the same encoder (libsodium's constant-time one,
// which both sides use), Ed25519, the sealed box and the outbox INSERT
// through the C API, with its buffers reused as a hand-written sender would.
class DirectCalls {
 public:
  DirectCalls() : store_(folder_.str() + "/direct.db", "request") {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(sign_public_.data(), sign_secret_.data());
    crypto_box_keypair(box_public_.data(), box_secret_.data());
  }

  Seconds send(const std::string& bytes, int seq) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = encode_base64(bytes, Base64::url_safe_unpadded);
    message_.assign(R"({"id":"req-1","verb":"conn.data","body":{"conn":"c1","data":")");
    message_.append(text).append(R"(","seq":0}})");
    crypto_sign_detached(signature_.data(), nullptr, reinterpret_cast<const std::uint8_t*>(message_.data()),
                         message_.size(), sign_secret_.data());
    boxed_.resize(message_.size() + crypto_box_SEALBYTES);
    crypto_box_seal(boxed_.data(), reinterpret_cast<const std::uint8_t*>(message_.data()), message_.size(),
                    box_public_.data());
    store_.queue("blob-" + std::to_string(seq), recipient_, boxed_);
    const Seconds spent = std::chrono::steady_clock::now() - start;
    bench::exec_sql(store_.db(), "DELETE FROM outbox");
    return spent;
  }

 private:
  zelto::testing::TempFolder folder_;
  bench::DirectStore store_;
  std::vector<std::uint8_t> sign_public_ = std::vector<std::uint8_t>(crypto_sign_PUBLICKEYBYTES);
  std::vector<std::uint8_t> sign_secret_ = std::vector<std::uint8_t>(crypto_sign_SECRETKEYBYTES);
  std::vector<std::uint8_t> box_public_ = std::vector<std::uint8_t>(crypto_box_PUBLICKEYBYTES);
  std::vector<std::uint8_t> box_secret_ = std::vector<std::uint8_t>(crypto_box_SECRETKEYBYTES);
  const std::string recipient_ = "peer";
  std::string message_;
  std::vector<std::uint8_t> signature_ = std::vector<std::uint8_t>(crypto_sign_BYTES);
  std::vector<std::uint8_t> boxed_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The two sides take turns, chunk by chunk, so that a change in the
// machine's load falls on both alike; the figure is the median of the
// rounds' ratios.
void BM_SendConnDataBesideDirectCalls(benchmark::State& state) {
  Sender sender;
  DirectCalls direct;
  const std::string bytes = chunk_bytes();
  std::vector<double> ratios;
  std::vector<double> sent_ms;
  std::vector<double> direct_ms;
  for (auto _ : state) {
    Seconds total{};
    for (int i = 0; i < kRounds; ++i) {
      const Seconds ours = sender.send(bytes, i);
      const Seconds theirs = direct.send(bytes, i);
      total += ours;
      ratios.push_back(ours / theirs);
      sent_ms.push_back(ours.count() * 1e3);
      direct_ms.push_back(theirs.count() * 1e3);
    }
    state.SetIterationTime(total.count());
  }
  median_ratio = median(ratios);
  state.counters["send_ms"] = median(sent_ms);
  state.counters["direct_ms"] = median(direct_ms);
  state.counters["ratio"] = median_ratio;
}
BENCHMARK(BM_SendConnDataBesideDirectCalls)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // The direct calls run under the program's allocator settings too.
  if (!zelto::bench::run_benchmarks_with_program_allocator(argc, argv)) return 1;
  if (median_ratio > 0) {
    std::printf("sending a 2 MiB conn.data / the direct calls, median of %d alternating rounds: %.2fx (target <= 1.5)\n",
                kRounds, median_ratio);
  }
  return 0;
}
