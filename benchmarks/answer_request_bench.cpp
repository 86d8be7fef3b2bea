// Answering one request of another Device with a verb that does no work of
// its own (its answer is "Unknown request"): the sealed box opened, the
// signature checked, the (signer, id) pair recorded, the Response sealed
// and queued. Beside it, the same libsodium calls and the same two SQLite
// transactions (the pair's INSERT OR IGNORE, the outbox INSERT) made
// directly through the C API on a database with the same tables and
// pragmas. Target: at most 1.5 times the direct calls. The ratio is
// printed after the runs.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/src/base/base64.hpp"
#include "base/src/base/time.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"
#include "benchmarks/support/direct_store.hpp"
#include "runner/src/app/app.hpp"
#include "runner/src/identity/machine_file.hpp"
#include "runner/src/requests/answer_request.hpp"
#include "runner/src/sealing/sealed_records.hpp"
#include "runner/src/signed/record_signature.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace {

using namespace zelto;

constexpr int kRequests = 5000;

double answer_seconds = 0;
double direct_seconds = 0;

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

void BM_AnswerRequest(benchmark::State& state) {
  zelto::testing::AppFixture f{zelto::testing::AppFixture::Unopened{}};
  f.use_production_keys();
  f.open();
  zelto::testing::TestLoop loop;
  const keys::MachineKeys machine = keys::generate_machine_keys();
  const keys::MachineKeys asker = keys::generate_machine_keys();
  identity::MachineFile record = zelto::testing::AppFixture::sample_machine_record();
  record.machine_secret = machine.secret_text();
  f.app().machine.with_lock([&](std::optional<identity::MachineFile>& m) { m = record; });
  roster::Device device = zelto::testing::AppFixture::sample_device(asker.signing_public_key_text(), "Asker");
  device.box_pubkey = asker.box_public_key_text();
  f.add_device(device);
  const Asked asked = make_requests(asker, machine, unix_seconds(wall_time(f.clock())));
  const requests::RequestHandlers handlers{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
      auto request = sealing::unseal_request(machine, asked.sealed[i]);
      loop.run(requests::answer_device_request(f.shared_app(), std::move(*request), "blob", handlers));
    }
    answer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(answer_seconds);
  }
  state.counters["per_request_us"] = answer_seconds / kRequests * 1e6;
}
BENCHMARK(BM_AnswerRequest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_DirectCalls(benchmark::State& state) {
  zelto::testing::TempFolder folder;
  bench::DirectStore store(folder.str() + "/direct.db", "response",
                           "CREATE TABLE handled_records (signer TEXT NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL,"
                           " handled_at REAL NOT NULL, PRIMARY KEY (signer, id));"
                           "CREATE INDEX handled_records_by_age ON handled_records (kind, handled_at);");
  sqlite3* db = store.db();
  sqlite3_stmt* record = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO handled_records VALUES (?1, ?2, 'request', ?3)", -1, &record, nullptr);

  const keys::MachineKeys machine = keys::generate_machine_keys();
  const keys::MachineKeys asker = keys::generate_machine_keys();
  const Asked asked = make_requests(asker, machine, 1'700'000'000);
  const std::string signer = asker.signing_public_key_text();
  const std::string answer = R"({"request_id":"req-bench-0","body":null,"error":"Unknown request bench.noop"})";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
      const std::vector<std::uint8_t>& sealed = asked.sealed[i];
      std::vector<std::uint8_t> plain(sealed.size() - crypto_box_SEALBYTES);
      if (crypto_box_seal_open(plain.data(), sealed.data(), sealed.size(), machine.derive_box_public_key().data(),
                               machine.box_secret().data()) != 0) {
        std::abort();
      }
      const std::string& message = asked.signing_bytes[i];
      if (crypto_sign_verify_detached(asked.signatures[i].data(), reinterpret_cast<const std::uint8_t*>(message.data()),
                                      message.size(), asker.signing_public_key().data()) != 0) {
        std::abort();
      }
      bench::exec_sql(db, "BEGIN IMMEDIATE");
      sqlite3_bind_text(record, 1, signer.data(), static_cast<int>(signer.size()), SQLITE_STATIC);
      sqlite3_bind_text(record, 2, asked.ids[i].data(), static_cast<int>(asked.ids[i].size()), SQLITE_STATIC);
      sqlite3_bind_double(record, 3, 1'700'000'000);
      sqlite3_step(record);
      sqlite3_reset(record);
      bench::exec_sql(db, "COMMIT");
      std::vector<std::uint8_t> boxed(answer.size() + crypto_box_SEALBYTES);
      crypto_box_seal(boxed.data(), reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(),
                      asker.derive_box_public_key().data());
      store.queue("blob-" + std::to_string(i), signer, boxed);
    }
    direct_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(direct_seconds);
  }
  state.counters["per_request_us"] = direct_seconds / kRequests * 1e6;
  sqlite3_finalize(record);
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (answer_seconds > 0 && direct_seconds > 0) {
    std::printf("answering a request / the direct calls: %.2fx (target <= 1.5)\n", answer_seconds / direct_seconds);
  }
  return 0;
}
