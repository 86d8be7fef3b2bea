// Protection of secret values at rest with the user's own key (key_file):
// what the data folder's secret files keep in place of a value's plain text.
//
//   DataProtector protector = DataProtector::for_this_user();
//   auto token = protector.protect(bytes, protection_context("plugins/secrets.json", {id, key}));
//   auto plain = protector.unprotect(*token, same_context);
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/secrets/sealed_token.hpp"

namespace zelto::secrets {

// The associated data of one value: the file's label and the parts of the
// value's key, each after a NUL, so that no two places share a context.
std::string protection_context(std::string_view file_label, std::initializer_list<std::string_view> value_key);

class DataProtector {
 public:
  // The key lives in `key_file`; none: no folder for it could be found, and
  // every call fails with key_missing_text.
  explicit DataProtector(std::optional<std::filesystem::path> key_file);
  // The key file of this user (this_users_key_file_path).
  static DataProtector for_this_user();

  DataProtector(DataProtector&&) noexcept;
  DataProtector& operator=(DataProtector&&) noexcept;
  ~DataProtector();

  // A token of `plain` (sealed_token.hpp) with a fresh random nonce. The
  // first protect of a user makes the key.
  Result<std::string> protect(std::span<const std::uint8_t> plain, std::string_view context);
  Result<std::string> protect(std::string_view plain, std::string_view context);

  // The plain bytes of a token sealed under this user's key and `context`:
  // does_not_open_text for any other text, key_missing_text when there is
  // no key. Never makes a key.
  Result<std::vector<std::uint8_t>> unprotect(std::string_view token, std::string_view context);

  const std::optional<std::filesystem::path>& key_file() const;

 private:
  struct State;
  Result<ProtectionKey> key(bool make);

  std::unique_ptr<State> state_;
};

}  // namespace zelto::secrets
