// What a confined command may still see and change: the whole file system
// read-only, at most one folder writable, some folders and files replaced by
// empty ones, no network.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelto::process {

struct Confinement {
  // The one folder the command may write (and the terminal and /dev/null);
  // none: nothing.
  std::optional<std::string> writable_folder;
  // Each seen as an empty read-only folder.
  std::vector<std::string> hidden_folders;
  // Each inside a hidden folder, seen read-only as it is.
  std::vector<std::string> shown_folders;
  // Each seen as an empty file.
  std::vector<std::string> hidden_files;

  friend bool operator==(const Confinement&, const Confinement&) = default;
};

}  // namespace zelto::process
