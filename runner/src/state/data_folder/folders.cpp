#include "runner/src/state/data_folder/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::data_folder {
namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Status create_folder_all(const std::filesystem::path& folder) {
  if (folder.empty()) return ok_status();
  // The folder itself first: only a missing parent sends the walk upwards,
  // so each folder made here is made by its own mkdir, 0700.
  if (::mkdir(folder.c_str(), 0700) == 0) return ok_status();
  int error = errno;
  if (error == ENOENT) {
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
      ZELTO_TRY_STATUS(create_folder_all(parent));
      if (::mkdir(folder.c_str(), 0700) == 0) return ok_status();
      error = errno;
    }
  }
  if (is_folder(folder)) return ok_status();  // there already, or made by another process meanwhile
  return fail(system_error(error));
}

Status prepare_data_folder(const std::filesystem::path& home) {
  const std::string name = home.string();
  const Status created = create_folder_all(home);
  struct stat info{};
  const bool exists = ::stat(home.c_str(), &info) == 0;
  if (exists && !S_ISDIR(info.st_mode)) return fail(name + " is not a folder");
  if (!created.ok()) return fail("creating " + name + ": " + created.error().message());
  if (!exists) return fail("creating " + name + ": " + last_system_error().message());
  // The folder holds the keys and every transcript: another user's folder
  // is never adopted, and a wide one is narrowed before anything is read.
  if (info.st_uid != ::geteuid()) return fail(name + " belongs to another user");
  if ((info.st_mode & 07777) != 0700 && ::chmod(home.c_str(), 0700) != 0) {
    return fail(name + " cannot be made private: " + last_system_error().message());
  }
  return ok_status();
}

}  // namespace zelto::data_folder
