// sap/secrets.json: one compact JSON object of item name -> text, each value
// protected at rest with the user's key. The file is read afresh by every
// operation; nothing is kept in memory but its path.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/sap/secret_store.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::sap {

// The label that, with the item name, makes each value's protection context.
inline constexpr std::string_view sap_secrets_label = "sap/secrets.json";

class FileSecretStore final : public SecretStore {
 public:
  FileSecretStore(std::filesystem::path path, secrets::DataProtector protector);

  // A missing file is the empty store. A file that is not an object of
  // texts, or cannot be read, fails every operation and is never
  // overwritten. A plain value reads as it stands; every write protects all.
  Result<std::optional<std::string>> get(std::string_view name) override;
  Status set(std::string_view name, std::string_view value) override;
  Status remove(std::string_view name) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
  // Held from each operation's read to its rename, so that a set and a
  // remove made at once both take effect. Also guards the protector.
  std::mutex lock_;
  secrets::DataProtector protector_;
};

}  // namespace zelto::sap
