/*
 * Turns values into tokens and back under a key kept in a file, which is fetched on first use and
 * then held in memory. Protecting may create the key file, unprotecting only reads it. The context
 * given to both calls must be the same, and protection_context builds it from a label and the
 * parts of a value's key.
 */
#include "runner/src/state/secrets/data_protector.hpp"

#include <mutex>

#include "base/src/base/random.hpp"
#include "runner/src/state/secrets/key_file.hpp"

namespace zelto::secrets {

// Held through a pointer because a mutex cannot move, while the protector can.
struct DataProtector::State {
  std::optional<std::filesystem::path> key_file;
  std::mutex mutex;
  // Kept once read or made: the file is read at most once per protector.
  std::optional<ProtectionKey> key;
};

// The zero byte keeps the parts apart: "ab", "c" and "a", "bc" give different contexts, as long as
// no part holds a zero byte itself.
std::string protection_context(std::string_view file_label, std::initializer_list<std::string_view> value_key) {
  std::string context(file_label);
  for (std::string_view part : value_key) {
    context.push_back('\0');
    context.append(part);
  }
  return context;
}

DataProtector::DataProtector(std::optional<std::filesystem::path> key_file) : state_(std::make_unique<State>()) {
  state_->key_file = std::move(key_file);
}

DataProtector DataProtector::for_this_user() { return DataProtector(this_users_key_file_path()); }

DataProtector::DataProtector(DataProtector&&) noexcept = default;
DataProtector& DataProtector::operator=(DataProtector&&) noexcept = default;
DataProtector::~DataProtector() = default;

const std::optional<std::filesystem::path>& DataProtector::key_file() const { return state_->key_file; }

// The lock stays held during the file access, so threads that share a protector wait for one
// fetch. A failure is not kept: the next call tries again.
Result<ProtectionKey> DataProtector::key(bool make) {
  std::lock_guard lock(state_->mutex);
  if (state_->key) return *state_->key;
  if (!state_->key_file) return fail(std::string(key_missing_text));
  Result<ProtectionKey> key = make ? read_or_make_key_file(*state_->key_file) : read_key_file(*state_->key_file);
  if (key.ok()) state_->key = *key;
  return key;
}

Result<std::string> DataProtector::protect(std::span<const std::uint8_t> plain, std::string_view context) {
  Result<ProtectionKey> key = this->key(true);
  if (!key.ok()) return fail(std::move(key).error());
  // A fresh random nonce for each token, since the key stays the same.
  return seal_token(plain, context, *key, random_array<nonce_size>());
}

Result<std::string> DataProtector::protect(std::string_view plain, std::string_view context) {
  return protect(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), context);
}

Result<std::vector<std::uint8_t>> DataProtector::unprotect(std::string_view token, std::string_view context) {
  // Never makes a key: a new one could not open a token that already exists.
  Result<ProtectionKey> key = this->key(false);
  if (!key.ok()) return fail(std::move(key).error());
  return open_token(token, context, *key);
}

}  // namespace zelto::secrets
