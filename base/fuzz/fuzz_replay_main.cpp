// Runs a fuzz entry point (LLVMFuzzerTestOneInput) over fixed inputs: each
// argument is a file or a folder of files, replayed in name order. Built in
// place of a fuzzing engine's own main, so the checked-in corpus runs as an
// ordinary test and a crash it once found stays found.
//
//   json_fuzz base/fuzz/corpus/json
//   image_intake_fuzz --peak-growth-mib=64 base/fuzz/corpus/image_intake
//
// --peak-growth-mib=N fails the run when an input lifts the process's peak
// resident memory more than N MiB above where it stood before the first.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& argument) {
  if (!std::filesystem::is_directory(argument)) return {argument};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argument))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<long> growth_limit_kib;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    constexpr std::string_view growth_flag = "--peak-growth-mib=";
    if (argument.starts_with(growth_flag)) {
      growth_limit_kib = std::stol(std::string(argument.substr(growth_flag.size()))) * 1024;
      continue;
    }
    if (!std::filesystem::exists(argv[i])) {
      std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
      return 2;
    }
    const auto found = inputs_of(argv[i]);
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s [--peak-growth-mib=N] FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  const long baseline_kib = peak_resident_kib();
  for (const auto& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const long growth_kib = peak_resident_kib() - baseline_kib;
    if (growth_limit_kib && growth_kib > *growth_limit_kib) {
      std::fprintf(stderr, "%s: the peak resident memory grew %ld KiB, over the limit of %ld KiB\n",
                   input.c_str(), growth_kib, *growth_limit_kib);
      return 1;
    }
  }
  std::printf("%zu inputs replayed; peak resident memory %ld KiB above the start\n", inputs.size(),
              peak_resident_kib() - baseline_kib);
  return 0;
}
