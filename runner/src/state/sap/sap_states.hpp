// The SAP states of the data folders a process works on, one per folder,
// each loaded on first use and kept for the life of its owner (the App).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/src/base/result.hpp"

namespace zelto::sap {

class SapState;

// The registry key of a folder path: its components with empty and "."
// ones dropped (".." kept, no case folding, links not followed), so "home",
// "home/" and "home/." are one folder.
std::string data_folder_key(const std::filesystem::path& data_folder);

class SapStates {
 public:
  using Loader = std::function<Result<std::shared_ptr<SapState>>()>;

  // The state registered for the folder, or the one `load` makes, which is
  // then registered. The lock is held through the load, so a folder is
  // loaded once however many open it at once. A failed load registers
  // nothing and is returned as it is.
  Result<std::shared_ptr<SapState>> open(const std::filesystem::path& data_folder, const Loader& load);

 private:
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<SapState>> states_;
};

}  // namespace zelto::sap
