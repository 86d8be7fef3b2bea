#include "base/tests/support/test_paths.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace zelto::testing {
namespace {

// The file sits in the build folder; test binaries and drivers sit in its
// subfolders, so the first `test-paths` above the running binary is it.
// ZELTO_TEST_PATHS names another one.
std::filesystem::path find_paths_file() {
  if (const char* given = std::getenv("ZELTO_TEST_PATHS"); given != nullptr && *given != '\0') return given;
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe");
  for (std::filesystem::path folder = binary.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "test-paths")) return folder / "test-paths";
    if (folder == folder.root_path()) break;
  }
  throw std::runtime_error("no test-paths file above " + binary.string() + ": configure the build with CMake");
}

const std::map<std::string, std::string, std::less<>>& paths() {
  static const std::map<std::string, std::string, std::less<>> table = [] {
    const std::filesystem::path file = find_paths_file();
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::map<std::string, std::string, std::less<>> entries;
    for (std::string line; std::getline(in, line);) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) entries.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return entries;
  }();
  return table;
}

const std::string& entry(std::string_view name) {
  const auto found = paths().find(name);
  if (found == paths().end()) throw std::runtime_error("test-paths has no entry " + std::string(name));
  return found->second;
}

}  // namespace

std::filesystem::path source_path(std::string_view relative) { return std::filesystem::path(entry("source")) / relative; }

std::string test_program(std::string_view name) { return entry(name); }

}  // namespace zelto::testing
