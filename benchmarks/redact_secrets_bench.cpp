// Secret scrubbing over 64 texts of 256 KiB of Markdown notes (every other
// one holding keys, tokens and passwords) beside ripgrep running the same
// nine patterns (-U -P -c) over the same 16 MiB in one file, and the cost
// of a text of unclosed private-key lines beside a text without secrets.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/src/text/secret_scrubbing.hpp"

namespace {

using zelto::text::redact_secrets;

constexpr std::size_t text_bytes = 256 * 1024;
constexpr int text_count = 64;

const char* plain_lines[] = {
    "- 2024-05-06 · from your chat with the user · Prefers short replies in the morning",
    "## Deploys",
    "The staging server restarts on Fridays; the token rotation runs at night.",
    "- 2024-05-07 · Café opening hours changed to 08:00–18:00 (Ünter den Linden)",
    "Passwords live in the vault, never in notes. Ask Sam before touching secret_settings.",
    "* Bearer tokens expire after an hour; refresh them through the login page.",
};
const char* secret_lines[] = {
    "- 2024-05-08 · The deploy key is sk-proj-abcdefghijklmnopqrstuvwxyz012345",
    "AWS: AKIAABCDEFGHIJKLMNOP in eu-central-1",
    "gh token ghp_abcdefghijklmnopqrstuvwxyz0123456789",
    "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dBjftJeZ4CVP-mB92K27uhbU",
    "password: \"correct horse battery\"",
    "{\"api_key\": \"abc123def456\", \"region\": \"eu\"} and DB_PASSWORD=s3cr3t,pa;ss",
    "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu\n"
    "KUpRKfFLfRYC9AIKjbJTWit+CqvjWYzvQwECAwEAAQJAIJLixBy2qpFoS4DSmoEm\n-----END RSA PRIVATE KEY-----",
};

std::string markdown_text(bool with_secrets, int seed) {
  std::string text;
  for (int n = seed; text.size() < text_bytes; ++n) {
    const bool secret = with_secrets && n % 9 == 0;
    text += secret ? secret_lines[n % 7] : plain_lines[n % 6];
    text += '\n';
  }
  text.resize(text_bytes);
  return text;
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int i = 0; i < text_count; ++i) out.push_back(markdown_text(i % 2 == 0, i));
    return out;
  }();
  return all;
}

void BM_RedactSecrets16MiB(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : texts()) {
      const std::string clean = redact_secrets(text);
      bytes += text.size();
      benchmark::DoNotOptimize(clean.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RedactSecrets16MiB)->Unit(benchmark::kMillisecond);

// The same texts in one file and the nine patterns one per line.
std::filesystem::path rg_folder() {
  static const std::filesystem::path folder = [] {
    char name[] = "/tmp/zelto-redact-bench-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(name);
    std::ofstream all(root / "texts.md", std::ios::binary);
    for (const std::string& text : texts()) all << text;
    std::ofstream patterns(root / "patterns.txt", std::ios::binary);
    patterns << R"(-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY(?: BLOCK)?-----)" "\n"
             << R"(\bsk-[A-Za-z0-9_-]{16,})" "\n"
             << R"(\bAKIA[0-9A-Z]{16}\b)" "\n"
             << R"(\bgh[pousr]_[A-Za-z0-9]{20,})" "\n"
             << R"(\bgithub_pat_[A-Za-z0-9_]{22,})" "\n"
             << R"(\bxox[baprs]-[A-Za-z0-9-]{10,})" "\n"
             << R"((?i)\bbearer\s+[A-Za-z0-9._~+/=-]{16,})" "\n"
             << R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})" "\n"
             << R"re((?i)\b((?:[a-z0-9]+[_.-])*(?:api[_-]?key|secret(?:[_-]?access)?(?:[_-]?key)?|private[_-]?key|access[_-]?token|auth[_-]?token|token|[a-z0-9]*pass(?:word|wd)|pwd)["']?\s*[:=]\s*)(?:"((?:[^"\\\r\n]|\\.){6,})"|'([^'\r\n]{6,})'|["']?((?=[^\s"']{6})[^\s"']*[^\s"',;)}\]])))re"
             << "\n";
    return root;
  }();
  return folder;
}

void BM_RipgrepSamePatterns16MiB(benchmark::State& state) {
  const std::filesystem::path folder = rg_folder();
  const std::string command = "rg -U -P -c -f " + (folder / "patterns.txt").string() + " " +
                              (folder / "texts.md").string() + " > /dev/null";
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      state.SkipWithError("rg failed (Debian: ripgrep)");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text_bytes * text_count);
}
BENCHMARK(BM_RipgrepSamePatterns16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedactNoSecrets256KiB(benchmark::State& state) {
  const std::string text = markdown_text(false, 1);
  for (auto _ : state) benchmark::DoNotOptimize(redact_secrets(text).data());
}
BENCHMARK(BM_RedactNoSecrets256KiB)->Unit(benchmark::kMicrosecond);

// Each unclosed armour line would make a lazy search run to the text's end.
void BM_RedactUnclosedKeyLines256KiB(benchmark::State& state) {
  std::string text;
  while (text.size() < text_bytes) text += "-----BEGIN RSA PRIVATE KEY-----\nabc\n";
  text.resize(text_bytes);
  for (auto _ : state) benchmark::DoNotOptimize(redact_secrets(text).data());
}
BENCHMARK(BM_RedactUnclosedKeyLines256KiB)->Unit(benchmark::kMicrosecond);

// The same with an end line of another kind last, which a lazy search over
// the whole text would reach from each of them.
void BM_RedactUnclosedKeyLinesThenACertificateEnd256KiB(benchmark::State& state) {
  const std::string last = "-----END CERTIFICATE-----\n";
  std::string text;
  while (text.size() + last.size() < text_bytes) text += "-----BEGIN RSA PRIVATE KEY-----\nabc\n";
  text += last;
  for (auto _ : state) benchmark::DoNotOptimize(redact_secrets(text).data());
}
BENCHMARK(BM_RedactUnclosedKeyLinesThenACertificateEnd256KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
