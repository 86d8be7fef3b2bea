// The SAP states of the data folders a process works on, one per folder,
// each loaded on first use and kept for the life of its owner (the App),
// and the one question the rest of the Runner asks of them: whether a key
// signs for the bridge this computer stored.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {

class SapState;

// The registry key of a folder path: its components with empty and "."
// ones dropped (".." kept, no case folding, links not followed), so "home",
// "home/" and "home/." are one folder.
std::string data_folder_key(const std::filesystem::path& data_folder);

// Whether `key` is the signing key of the bridge stored in the App's data
// folder. The SAP bridge's records decide, so the SAP bridge gives this
// function where the program is put together.
using BridgeSignerCheck = bool (*)(app::App& app, std::string_view key);

class SapStates {
 public:
  using Loader = std::function<Result<std::shared_ptr<SapState>>()>;

  // Without a check, no key signs for a bridge.
  explicit SapStates(BridgeSignerCheck bridge_signer = nullptr) : bridge_signer_(bridge_signer) {}

  // The state registered for the folder, or the one `load` makes, which is
  // then registered. The lock is held through the load, so a folder is
  // loaded once however many open it at once. A failed load registers
  // nothing and is returned as it is.
  Result<std::shared_ptr<SapState>> open(const std::filesystem::path& data_folder, const Loader& load);

  bool is_bridge_signer(app::App& app, std::string_view key) const {
    return bridge_signer_ != nullptr && bridge_signer_(app, key);
  }

 private:
  const BridgeSignerCheck bridge_signer_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<SapState>> states_;
};

// The App's SAP bridge states room, for a file that touches it and little else of the
// App: it need not include app.hpp.
SapStates& room(app::App& app);
const SapStates& room(const app::App& app);

}  // namespace zelto::sap
