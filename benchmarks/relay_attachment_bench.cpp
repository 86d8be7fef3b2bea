// Fetching a 100 MiB attachment from a fake relay on 127.0.0.1 (a child
// process of its own, so its copy of the file is not counted here) through
// fetch_relay_attachment (download, decryption in place and the flushed
// write into files/), beside `curl -s -o F` of the same URL into the same
// folder in the same run. The two take turns over several rounds (which
// goes first alternates), so a change in the machine's load falls on both.
// Prints the median of the rounds' time ratios (target: at most 1.5 times
// curl) and the largest peak resident growth of a fetch against the file's
// size (target: at most 1.2), each with "MISSED" when over.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "benchmarks/support/process_memory.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/devices/relay/relay_attachment.hpp"
#include "runner/src/devices/relay/relay_machine_access.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_relay.hpp"

namespace {

using namespace zelto;

constexpr std::size_t kFileSize = 100u << 20;
const std::string kId = "att-bench";

// Made before the relay's process is forked, so both know them.
std::optional<keys::MachineKeys> machine;
std::string relay_url;
double fetch_seconds = 0;
double curl_seconds = 0;
double growth_ratio = 0;
double ratio = 0;

// The relay process: holds the sealed file and the machine, prints its URL
// and serves until its input closes.
int start_relay_process() {
  int up[2];
  int down[2];
  if (pipe(up) != 0 || pipe(down) != 0) std::abort();
  if (fork() == 0) {
    close(up[0]);
    close(down[1]);
    zelto::testing::FakeRelay relay;
    relay.register_machine(machine->signing_public_key_text(), machine->box_public_key_text());
    const std::string plain(kFileSize, 'q');
    auto envelope = sealing::seal_envelope(zelto::testing::AppFixture::test_account_key(), sealing::kind_file,
                                           keys::text_bytes(plain));
    if (!envelope.ok()) std::abort();
    relay.put_file(kId, {std::string(keys::bytes_text(*envelope)), std::nullopt});
    const std::string line = relay.url() + "\n";
    if (write(up[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    char byte = 0;
    while (read(down[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  char byte = 0;
  while (read(up[0], &byte, 1) == 1 && byte != '\n') relay_url.push_back(byte);
  close(up[0]);
  return down[1];
}

// This process's resident set now, and its peak since the last reset.
std::size_t status_kib(std::string_view field) {
  const long kib = bench::status_kib(field);
  if (kib < 0) std::abort();
  return static_cast<std::size_t>(kib);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Reader {
  zelto::testing::AppFixture f{zelto::testing::AppFixture::Unopened{}};
  zelto::testing::TestLoop loop;
  std::string token;

  Reader() {
    f.set_variable("ZELTO_RELAY_URL", relay_url);
    f.open();
    identity::MachineFile record = zelto::testing::AppFixture::sample_machine_record();
    record.machine_secret = machine->secret_text();
    record.registered = true;
    f.app().identity.machine.with_lock([&](std::optional<identity::MachineFile>& file) { file = record; });
    auto signed_in = loop.run(relay::relay_access_token(relay_link::relay_client(f.app()).client_state(), relay_url, *machine));
    if (!signed_in.ok()) std::abort();
    token = *signed_in;
  }
};

constexpr int kRounds = 5;

// One fetch into a fresh data folder: its seconds and its peak resident
// growth in bytes.
std::pair<double, double> fetch_once() {
  Reader reader;
  const auto access = relay::sign_in_relay_machine_access();
  const chat::Attachment attachment{kId, "big.bin", "application/octet-stream", kFileSize, {}, {}};
  bench::reset_peak_resident();
  const std::size_t before = status_kib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto fetched = reader.loop.run(relay::fetch_relay_attachment(reader.f.app(), *access, attachment));
  const double seconds = seconds_since(start);
  if (!fetched.ok() || std::filesystem::file_size(*fetched) != kFileSize) std::abort();
  const std::size_t peak = status_kib("VmHWM");
  return {seconds, peak > before ? static_cast<double>(peak - before) * 1024 : 0};
}

double curl_once() {
  Reader reader;
  const std::filesystem::path out = reader.f.home() / "files" / "curl-copy";
  std::filesystem::create_directories(out.parent_path());
  const std::string command = "curl -s -o '" + out.string() + "' -H 'authorization: Bearer " + reader.token + "' '" +
                              relay_url + "/v1/files/" + kId + "'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_FetchBesideCurl(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> fetches;
    std::vector<double> curls;
    std::vector<double> ratios;
    double growth = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::pair<double, double> fetched;
      double curl = 0;
      if (round % 2 == 0) {
        fetched = fetch_once();
        curl = curl_once();
      } else {
        curl = curl_once();
        fetched = fetch_once();
      }
      fetches.push_back(fetched.first);
      curls.push_back(curl);
      ratios.push_back(fetched.first / curl);
      growth = std::max(growth, fetched.second);
    }
    state.SetIterationTime(median(fetches));
    fetch_seconds = median(fetches);
    curl_seconds = median(curls);
    ratio = median(ratios);
    growth_ratio = growth / kFileSize;
    state.counters["fetch_ms"] = fetch_seconds * 1e3;
    state.counters["curl_ms"] = curl_seconds * 1e3;
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["peak_growth_MiB"] = growth / (1 << 20);
  }
}
BENCHMARK(BM_FetchBesideCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  machine.emplace(keys::generate_machine_keys());
  const int relay_input = start_relay_process();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  close(relay_input);
  wait(nullptr);
  if (ratio > 0) {
    constexpr double time_target = 1.5;
    constexpr double memory_target = 1.2;
    std::printf("fetch / curl, median of %d rounds: %.2f (%.0f against %.0f ms; target <= %.1f)%s\n", kRounds, ratio,
                fetch_seconds * 1e3, curl_seconds * 1e3, time_target, ratio > time_target ? " MISSED" : "");
    std::printf("peak resident growth / file size: %.2f (target <= %.1f)%s\n", growth_ratio, memory_target,
                growth_ratio > memory_target ? " MISSED" : "");
  }
  return 0;
}
