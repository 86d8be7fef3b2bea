/*
 * Creates a uniquely named folder and removes its tree on destruction, even if a test took away
 * rights inside it. Removal is tried directly first; only when that fails are the folders' rights
 * restored and removal tried again.
 */
#include "base/tests/support/temp_folder.hpp"

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zelto::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelto-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// Gives the owner every right on `folder` and each folder below it (never
// following a link), so that a folder a test locked can be removed too.
void open_folders(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Comes before the listing, which needs read and search rights on this folder.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  for (std::filesystem::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
       entry.increment(ignored)) {
    // is_directory follows links, so the symlink test is what keeps the walk inside the tree.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) open_folders(entry->path());
  }
}

}  // namespace

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error code overloads keep the destructor from throwing; remove_all reports failure as the
  // largest count.
  if (std::filesystem::remove_all(path_, ignored) != static_cast<std::uintmax_t>(-1) && !ignored) return;
  open_folders(path_);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(std::string_view relative, std::string_view content, bool executable) const {
  // `relative` must not start with a slash, or the join would discard the temporary folder.
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  // Replaces whatever the umask left: the owner gets 0700 for an executable and 0600 otherwise,
  // others nothing.
  std::filesystem::permissions(file,
                               executable ? std::filesystem::perms::owner_all
                                          : (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
  return file;
}

}  // namespace zelto::testing
