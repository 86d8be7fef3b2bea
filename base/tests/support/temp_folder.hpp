// A temporary folder removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelto::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes a file below the folder (parents created) and returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view content, bool executable = false) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zelto::testing
