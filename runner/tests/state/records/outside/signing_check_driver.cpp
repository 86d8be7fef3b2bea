// Runs our Job and Request readers, signing texts and writers over cases
// that an outside oracle script sends on standard input, signing each with
// the key of a seed the script chose.
//
//   signing_check_driver job:SEED | request:SEED    SEED: 64 hexadecimal digits
//
// Each case is one record's text as a peer might send it. The reply is "A",
// the signing text of the record read, and the record written with its
// signature (made over that text by the seed's Ed25519 key); or "R", the
// fault and "". Every case and every reply field is framed as
// "{byte count}\n{bytes}".
#include <array>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/tests/support/oracle_frames.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/request.hpp"
#include "runner/tests/support/ed25519_signer.hpp"

namespace {

using zelto::testing::Ed25519Signer;
using zelto::testing::read_oracle_frame;
using zelto::testing::write_oracle_frame;

std::optional<std::array<std::uint8_t, 32>> parse_seed(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) {
    const std::string pair(hex.substr(2 * i, 2));
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    seed[i] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
  }
  return seed;
}

template <class T>
struct Forms {
  zelto::Result<T> (*read)(std::string_view);
  std::string (*signing_bytes)(const T&);
  std::string (*write)(const T&);
};

template <class T>
int answer_all(const Forms<T>& forms, const Ed25519Signer& signer) {
  while (auto input = read_oracle_frame()) {
    auto record = forms.read(*input);
    if (!record.ok()) {
      write_oracle_frame("R");
      write_oracle_frame(record.error().message());
      write_oracle_frame("");
      continue;
    }
    const std::string signing_text = forms.signing_bytes(*record);
    record->signature = signer.sign(signing_text);
    write_oracle_frame("A");
    write_oracle_frame(signing_text);
    write_oracle_frame(forms.write(*record));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::string_view mode = argc == 2 ? argv[1] : "";
  const auto colon = mode.find(':');
  const auto seed = colon == std::string_view::npos ? std::nullopt : parse_seed(mode.substr(colon + 1));
  const std::string_view record = mode.substr(0, colon);
  if (seed) {
    const Ed25519Signer signer(*seed);
    using namespace zelto::roster;
    if (record == "job") return answer_all(Forms<Job>{&read_job_json, &job_signing_bytes, &job_json}, signer);
    if (record == "request") {
      return answer_all(Forms<Request>{&read_request_json, &request_signing_bytes, &request_json}, signer);
    }
  }
  std::cerr << "usage: signing_check_driver job:SEED|request:SEED (SEED: 64 hexadecimal digits)\n";
  return 2;
}
