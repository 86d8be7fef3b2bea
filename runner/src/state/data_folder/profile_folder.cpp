/*
 * Finds the user's home folder from the environment first and asks the password database only when
 * HOME is unset or empty.
 */
#include "runner/src/state/data_folder/profile_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zelto::data_folder {
namespace {

std::optional<std::filesystem::path> password_database_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion; the size is only a first guess either way.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // From 4096 bytes the buffer doubles at most eight times, to 1 MiB; ERANGE at that size ends
    // as none.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown user is no error to getpwuid_r: it returns 0 and leaves `found` null.
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // Copies the text out, since pw_dir points into `buffer`.
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> user_profile_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  return password_database_home();
}

}  // namespace zelto::data_folder
