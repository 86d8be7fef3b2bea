// Answering one request of another Device with a verb that does no work of
// its own (its answer is "Unknown request"): the sealed box opened, the
// signature checked, the (signer, id) pair recorded, the Response sealed
// and queued. Beside it, the same libsodium calls and the same two SQLite
// transactions (the pair's INSERT OR IGNORE, the outbox INSERT) made
// directly through the C API on a database with the same tables and
// pragmas. Target: at most 1.5 times the direct calls.
//
// The two sides take turns in rounds of 500 requests each (which side goes
// first alternates, with a pause before each round), so a change in the
// machine's load falls on both; the ratio printed after the runs is the
// median of the rounds' ratios.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base/base64.hpp"
#include "base/src/base/time.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"
#include "benchmarks/support/direct_store.hpp"
#include "runner/src/api/device_requests/answer_request.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/signing/record_signature.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace {

using namespace zelto;

constexpr int kRounds = 11;
constexpr int kPerRound = 500;
constexpr int kRequests = kRounds * kPerRound;

// Sealed requests of the asker for the machine, each with its own id.
struct Asked {
  std::vector<std::vector<std::uint8_t>> sealed;
  std::vector<std::string> signing_bytes;
  std::vector<std::vector<std::uint8_t>> signatures;
  std::vector<std::string> ids;
};

Asked make_requests(const keys::MachineKeys& asker, const keys::MachineKeys& machine, double created_at) {
  Asked asked;
  for (int i = 0; i < kRequests; ++i) {
    roster::Request request;
    request.id = "req-bench-" + std::to_string(i);
    request.verb = "bench.noop";
    request.requested_by = asker.signing_public_key_text();
    request.created_at = created_at;
    signing::sign_request(asker, request);
    asked.signing_bytes.push_back(roster::request_signing_bytes(request));
    asked.signatures.push_back(decode_base64url(*request.signature).bytes);
    asked.ids.push_back(request.id);
    asked.sealed.push_back(*sealing::seal_request(machine.box_public_key_text(), request));
  }
  return asked;
}

// The Runner's side: an App on its own data folder, the asker in its roster.
class AnswerSide {
 public:
  AnswerSide() {
    f_.use_production_keys();
    f_.open();
    identity::MachineFile record = zelto::testing::AppFixture::sample_machine_record();
    record.machine_secret = machine_.secret_text();
    f_.app().identity.machine.with_lock([&](std::optional<identity::MachineFile>& m) { m = record; });
    roster::Device device = zelto::testing::AppFixture::sample_device(asker_.signing_public_key_text(), "Asker");
    device.box_pubkey = asker_.box_public_key_text();
    f_.add_device(device);
    asked_ = make_requests(asker_, machine_, unix_seconds(wall_time(f_.clock())));
  }

  void answer(int i) {
    auto request = sealing::unseal_request(machine_, asked_.sealed[i]);
    loop_.run(device_requests::answer_device_request(f_.shared_app(), std::move(*request), "blob", handlers_));
  }

 private:
  zelto::testing::AppFixture f_{zelto::testing::AppFixture::Unopened{}};
  zelto::testing::TestLoop loop_;
  const keys::MachineKeys machine_ = keys::generate_machine_keys();
  const keys::MachineKeys asker_ = keys::generate_machine_keys();
  const device_requests::RequestHandlers handlers_{};
  Asked asked_;
};

// The same work through libsodium and SQLite's C API.
class DirectSide {
 public:
  DirectSide()
      : store_(folder_.str() + "/direct.db", "response",
               "CREATE TABLE handled_records (signer TEXT NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL,"
               " handled_at REAL NOT NULL, PRIMARY KEY (signer, id));"
               "CREATE INDEX handled_records_by_age ON handled_records (kind, handled_at);"),
        asked_(make_requests(asker_, machine_, 1'700'000'000)),
        signer_(asker_.signing_public_key_text()) {
    sqlite3_prepare_v2(store_.db(), "INSERT OR IGNORE INTO handled_records VALUES (?1, ?2, 'request', ?3)", -1,
                       &record_, nullptr);
  }
  ~DirectSide() { sqlite3_finalize(record_); }
  DirectSide(const DirectSide&) = delete;
  DirectSide& operator=(const DirectSide&) = delete;

  void answer(int i) {
    const std::vector<std::uint8_t>& sealed = asked_.sealed[i];
    std::vector<std::uint8_t> plain(sealed.size() - crypto_box_SEALBYTES);
    if (crypto_box_seal_open(plain.data(), sealed.data(), sealed.size(), machine_.derive_box_public_key().data(),
                             machine_.box_secret().data()) != 0) {
      std::abort();
    }
    const std::string& message = asked_.signing_bytes[i];
    if (crypto_sign_verify_detached(asked_.signatures[i].data(), reinterpret_cast<const std::uint8_t*>(message.data()),
                                    message.size(), asker_.signing_public_key().data()) != 0) {
      std::abort();
    }
    sqlite3* db = store_.db();
    bench::exec_sql(db, "BEGIN IMMEDIATE");
    sqlite3_bind_text(record_, 1, signer_.data(), static_cast<int>(signer_.size()), SQLITE_STATIC);
    sqlite3_bind_text(record_, 2, asked_.ids[i].data(), static_cast<int>(asked_.ids[i].size()), SQLITE_STATIC);
    sqlite3_bind_double(record_, 3, 1'700'000'000);
    sqlite3_step(record_);
    sqlite3_reset(record_);
    bench::exec_sql(db, "COMMIT");
    std::vector<std::uint8_t> boxed(answer_.size() + crypto_box_SEALBYTES);
    crypto_box_seal(boxed.data(), reinterpret_cast<const std::uint8_t*>(answer_.data()), answer_.size(),
                    asker_.derive_box_public_key().data());
    store_.queue("blob-" + std::to_string(i), signer_, boxed);
  }

 private:
  zelto::testing::TempFolder folder_;
  bench::DirectStore store_;
  const keys::MachineKeys machine_ = keys::generate_machine_keys();
  const keys::MachineKeys asker_ = keys::generate_machine_keys();
  const Asked asked_;
  const std::string signer_;
  const std::string answer_ = R"({"request_id":"req-bench-0","body":null,"error":"Unknown request bench.noop"})";
  sqlite3_stmt* record_ = nullptr;
};

// Not inlined, so that a profile shows each side's rounds on their own.
template <class Side>
[[gnu::noinline]] double round_seconds(Side& side, int round) {
  // The store's checkpoint asked for by the round before (on a thread of
  // its own, at most one in 100 ms) is over before this round starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  for (int i = round * kPerRound; i < (round + 1) * kPerRound; ++i) side.answer(i);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double median_ratio = 0;

void BM_AnswerBesideDirect(benchmark::State& state) {
  AnswerSide answering;
  DirectSide direct;
  for (auto _ : state) {
    std::vector<double> answer_times;
    std::vector<double> direct_times;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      double ours = 0;
      double theirs = 0;
      if (round % 2 == 0) {
        ours = round_seconds(answering, round);
        theirs = round_seconds(direct, round);
      } else {
        theirs = round_seconds(direct, round);
        ours = round_seconds(answering, round);
      }
      answer_times.push_back(ours);
      direct_times.push_back(theirs);
      ratios.push_back(ours / theirs);
    }
    const double per_request = 1e6 / kPerRound;
    state.SetIterationTime(median(answer_times) * kRounds);
    state.counters["answer_us"] = median(answer_times) * per_request;
    state.counters["direct_us"] = median(direct_times) * per_request;
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    median_ratio = median(ratios);
  }
}
BENCHMARK(BM_AnswerBesideDirect)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (median_ratio > 0) {
    std::printf("answering a request / the direct calls, median of %d rounds: %.2fx (target <= 1.5)\n", kRounds,
                median_ratio);
  }
  return 0;
}
