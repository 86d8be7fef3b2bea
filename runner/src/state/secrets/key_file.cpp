/*
 * Finds the per-user key file, reads it and makes it when it is missing. Reading opens the file
 * once and does its checks and the read itself through that one descriptor. Only the missing-key
 * error leads on to making a key, which is written in full to a temporary file in the same folder
 * and then linked to its final name. Nothing is held between calls, so the file system alone
 * decides which of two makers wins.
 */
#include "runner/src/state/secrets/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/src/base/log.hpp"
#include "base/src/base/random.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/data_folder/profile_folder.hpp"
#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::secrets {
namespace {

using data_folder::FileDescriptor;
using data_folder::last_system_error;

constexpr std::string_view log_target = "zelto::secrets";

std::string shown(const std::filesystem::path& path) { return path.string(); }

Error key_fault(const std::filesystem::path& path, std::string_view fault) {
  return Error("data protection key " + shown(path) + " " + std::string(fault));
}

// Exactly key_size bytes, from a descriptor whose size was checked.
Result<ProtectionKey> read_key_bytes(int fd, const std::filesystem::path& path) {
  ProtectionKey key;
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so the loop goes on from `got`: after a first
  // read of 20 bytes the next asks for 12 at offset 20.
  while (got < key_size) {
    const ssize_t n = ::read(fd, key.bytes().data() + got, key_size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_system_error().context("reading data protection key " + shown(path));
    // The size was right when it was checked, so an early end means the file shrank in between.
    if (n == 0) return fail(key_fault(path, "is not 32 bytes long"));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Appends the process id and 8 random bytes as 16 hex digits (0xA7 gives "a7") to the key's file
// name. The folder stays the same because link(2) cannot cross file systems.
std::filesystem::path temporary_key_path(const std::filesystem::path& path) {
  const auto suffix = random_array<8>();
  std::string name = path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
  static constexpr char hex[] = "0123456789abcdef";
  for (std::uint8_t byte : suffix) {
    name.push_back(hex[byte >> 4]);
    name.push_back(hex[byte & 15]);
  }
  return path.parent_path() / name;
}

Status write_new_key(const std::filesystem::path& temporary, const ProtectionKey& key) {
  // O_EXCL turns a name already in use into an error instead of writing into that file, and the
  // mode applies from creation, so the key's bytes are at no moment readable by others.
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return fail(last_system_error());
  const auto bytes = key.bytes();
  ZELTO_TRY_STATUS(data_folder::write_all(
      file.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  // The bytes must reach the disk before the file gets its final name; otherwise a crash could
  // leave a key file that is empty or cut short.
  if (::fsync(file.get()) != 0) return fail(last_system_error());
  return file.close();
}

Result<ProtectionKey> make_key_file(const std::filesystem::path& path) {
  ZELTO_TRY_STATUS(data_folder::create_folder_all(path.parent_path()));
  ProtectionKey key;
  fill_random(key.bytes());
  const std::filesystem::path temporary = temporary_key_path(path);
  Status written = write_new_key(temporary, key);
  if (!written.ok()) {
    ::unlink(temporary.c_str());
    return std::move(written).error().context("making data protection key " + shown(path));
  }
  // link(2) never replaces: the first maker's key stands, and a later one
  // takes it instead of its own.
  const int linked = ::link(temporary.c_str(), path.c_str());
  // Saved at once, since the unlink below may overwrite errno.
  const int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked == 0) {
    // Syncing the folder makes the new name itself last through a crash. It is a best effort: the
    // key is usable either way.
    FileDescriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return key;
  }
  if (link_error == EEXIST) return read_key_file(path);
  return data_folder::system_error(link_error).context("making data protection key " + shown(path));
}

}  // namespace

std::optional<std::filesystem::path> key_file_path(std::optional<std::string_view> xdg_config_home,
                                                   const std::optional<std::filesystem::path>& profile_folder) {
  std::filesystem::path config;
  // An empty or relative value counts as unset: "/conf" gives /conf/zelto/data-protection.key,
  // while "conf" falls through to the profile folder's .config.
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    config = std::filesystem::path(*xdg_config_home);
  } else if (profile_folder) {
    config = *profile_folder / ".config";
  } else {
    return std::nullopt;
  }
  return config / "zelto" / "data-protection.key";
}

std::optional<std::filesystem::path> this_users_key_file_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  return key_file_path(xdg ? std::optional<std::string_view>(xdg) : std::nullopt,
                       data_folder::user_profile_folder());
}

Result<ProtectionKey> read_key_file(const std::filesystem::path& path) {
  // No link is followed and no special file waited on.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) {
    if (errno == ENOENT) return fail(std::string(key_missing_text));
    // With O_NOFOLLOW, ELOOP is how open reports that the last part of the path is a link.
    if (errno == ELOOP) return fail(key_fault(path, "is not a regular file"));
    return last_system_error().context("reading data protection key " + shown(path));
  }
  struct stat info{};
  // Asking the descriptor and not the path ties the checks to the very file that is read, even if
  // the name is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) {
    return last_system_error().context("reading data protection key " + shown(path));
  }
  if (!S_ISREG(info.st_mode)) return fail(key_fault(path, "is not a regular file"));
  if (info.st_size != static_cast<off_t>(key_size)) return fail(key_fault(path, "is not 32 bytes long"));
  // Any permission bit for group or others counts: 0640 & 077 is 040, so the file is tightened,
  // while 0600 gives 0 and is left alone.
  if ((info.st_mode & 077) != 0) {
    log::warn(log_target, "data protection key was readable by others; making it private",
              {{"path", shown(path)}});
    if (::fchmod(file.get(), 0600) != 0) {
      return last_system_error().context("making data protection key " + shown(path) + " private");
    }
  }
  return read_key_bytes(file.get(), path);
}

Result<ProtectionKey> read_or_make_key_file(const std::filesystem::path& path) {
  Result<ProtectionKey> key = read_key_file(path);
  // The message is compared whole, so read_key_file must return key_missing_text without added
  // context. Every other fault goes back to the caller, because a new key could not open what the
  // old one sealed.
  if (key.ok() || key.error().message() != key_missing_text) return key;
  return make_key_file(path);
}

}  // namespace zelto::secrets
