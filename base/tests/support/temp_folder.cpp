#include "base/tests/support/temp_folder.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace zelto::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelto-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(std::string_view relative, std::string_view content, bool executable) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  std::filesystem::permissions(file,
                               executable ? std::filesystem::perms::owner_all
                                          : (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
  return file;
}

}  // namespace zelto::testing
