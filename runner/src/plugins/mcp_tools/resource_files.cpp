/*
 * Saves binary resource contents under a folder that belongs to one user, and words the reason
 * when a Base64 text is refused. A save prepares and checks the folder, builds a name from a
 * random id and the uri, then writes atomically, and the first step that fails ends it with its
 * message. The folder is checked again on each save because other users share the directory above
 * it.
 */
#include "runner/src/plugins/mcp_tools/resource_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/src/base/base64.hpp"
#include "base/src/base/uuid.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::mcp_tools {

namespace {

constexpr std::size_t kMaxNameCharacters = 80;

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Status check_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat looks at the path itself, so a link to a folder is seen as a link and fails the folder
  // test below.
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  }
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a folder", folder.string()));
  if (info.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", folder.string()));
  // The mask covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
  if ((info.st_mode & 077) != 0) return fail(fmt::format("{} is open to other users", folder.string()));
  return ok_status();
}

}  // namespace

std::filesystem::path resource_files_folder() {
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return temporary / fmt::format("zelto-resources-{}", ::geteuid());
}

Status prepare_resource_files_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return fail(fmt::format("{}: {}", folder.parent_path().string(), error.message()));
  // A folder that is already there is no error here; the check that follows decides whether it can
  // be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  }
  return check_folder(folder);
}

std::string resource_file_name(std::string_view uri) {
  const std::size_t last = uri.find_last_of("/\\:");
  const std::string_view tail = last == std::string_view::npos ? uri : uri.substr(last + 1);
  std::string name;
  for (char c : tail) {
    if (name.size() == kMaxNameCharacters) break;
    if (is_name_character(c)) name.push_back(c);
  }
  const std::size_t first = name.find_first_not_of('.');
  // Reached by a uri that ends in a separator, by a tail with no allowed character and by one of
  // dots alone.
  if (first == std::string::npos) return "resource";
  const std::size_t end = name.find_last_not_of('.');
  return name.substr(first, end - first + 1);
}

Result<std::filesystem::path> save_resource_file(const std::filesystem::path& folder, std::string_view uri,
                                                 std::span<const std::uint8_t> bytes) {
  ZELTO_TRY_STATUS(prepare_resource_files_folder(folder));
  std::string id = random_uuid();
  std::erase(id, '-');
  std::filesystem::path target = folder / fmt::format("{}-{}", id, resource_file_name(uri));
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Status written = data_folder::write_file_atomically(target, content); !written.ok()) {
    return fail(written.error().full_text());
  }
  return target;
}

std::string base64_refusal(std::string_view text) {
  if (decode_base64(text, Base64::standard)) return {};
  if (text.size() % 4 != 0) return fmt::format("Invalid input length: {}", text.size());
  // At most two '=' count as padding. A third stays among the symbols, so "A===" is reported as
  // symbol 61 at offset 1.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t symbols = text.size() - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (base64_value(text[i]) < 0) {
      return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(text[i])), i);
    }
  }
  if (symbols == 0) return fmt::format("Invalid input length: {}", text.size());
  // Length and alphabet are fine by now, which leaves unused bits set in the last symbol: in
  // "Zh==" the 'h' is 33, binary 100001, and its low four bits should be zero.
  return fmt::format("Invalid last symbol {}, offset {}.",
                     static_cast<unsigned>(static_cast<unsigned char>(text[symbols - 1])), symbols - 1);
}

}  // namespace zelto::mcp_tools
