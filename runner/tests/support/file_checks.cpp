/*
 * Reads a file's bytes and mode bits for comparison, reporting failure as an empty value.
 */
#include "runner/tests/support/file_checks.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace zelto::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t file_mode(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // The mask removes the file type: 0100600 becomes 0600.
  return info.st_mode & 07777;
}

}  // namespace zelto::testing
