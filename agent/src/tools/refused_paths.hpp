// Files the file tools never open for a bot, whatever path leads to them.
// The host names them (the Runner: its data folder's secret files); the
// tools know nothing of what they are.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto::tools {

// "{path} holds this Runner's secrets; bots cannot open it."
std::string refused_path_text(std::string_view path);

class RefusedPaths {
 public:
  RefusedPaths() = default;
  // Each file's path is resolved now as far as it exists, so a link to its
  // folder in the list itself still matches.
  explicit RefusedPaths(std::vector<std::filesystem::path> files);

  bool empty() const { return files_.empty(); }

  // Whether `path` leads to one of the files: equal after resolving links,
  // or the same file (a hard link) when it exists.
  bool refuses(const std::filesystem::path& path) const;
  // refused_path_text(shown) when it does.
  Status check(const std::filesystem::path& path, std::string_view shown) const;

  // The files as they are now, for a walk that asks of many entries: one
  // stat per entry, no resolving.
  class Identities {
   public:
    bool holds(const std::filesystem::path& path) const;

   private:
    friend class RefusedPaths;
    std::vector<std::pair<dev_t, ino_t>> files_;
  };
  Identities identities() const;

 private:
  std::vector<std::filesystem::path> files_;
};

// The tools' shared, unchanging list; null refuses nothing.
using SharedRefusedPaths = std::shared_ptr<const RefusedPaths>;

// The list behind `refused`, or an empty one.
const RefusedPaths& refused_or_none(const SharedRefusedPaths& refused);

}  // namespace zelto::tools
