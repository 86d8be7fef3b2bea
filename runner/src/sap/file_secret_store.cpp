/*
 * Keeps named secrets in one JSON file, reading the whole file for each operation and replacing it
 * whole for each change. Every operation takes the lock, reads the items, then looks up, adds or
 * drops one of them. A failed read or a failed protection returns before the write, so the file
 * stays as it was.
 */
#include "runner/src/sap/file_secret_store.hpp"

#include <map>
#include <utility>

#include "base/src/json/record.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/secrets/protected_values.hpp"
#include "runner/src/state/secrets/sealed_token.hpp"

namespace zelto::sap {
namespace {

using Items = std::map<std::string, std::string, std::less<>>;

// Reading must use the same context as writing, so the label and the item name are part of the
// stored format: changing either leaves earlier values unreadable.
std::string value_context(std::string_view name) { return secrets::protection_context(sap_secrets_label, {name}); }

Result<Items> read_items(const std::filesystem::path& path) {
  auto bytes = ZELTO_TRY(data_folder::read_file_if_present(path));
  if (!bytes) return Items();
  // One value that is not text fails the whole read, not just its own item.
  auto items = ZELTO_TRY(json::from_json<std::map<std::string, std::string>>(*bytes));
  return Items(items.begin(), items.end());
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path path, secrets::DataProtector protector)
    : path_(std::move(path)), protector_(std::move(protector)) {}

Result<std::optional<std::string>> FileSecretStore::get(std::string_view name) {
  std::lock_guard hold(lock_);
  auto items = ZELTO_TRY(read_items(path_));
  const auto found = items.find(name);
  // A missing item is a success holding nothing, distinct from a failed read or a value that
  // cannot be unprotected.
  if (found == items.end()) return std::optional<std::string>();
  auto plain = ZELTO_TRY(secrets::unprotect_text(protector_, found->second, value_context(name)));
  return std::optional<std::string>(std::move(plain));
}

Status FileSecretStore::set(std::string_view name, std::string_view value) {
  std::lock_guard hold(lock_);
  auto items = ZELTO_TRY(read_items(path_));
  // The old value is dropped first, so the loop below meets only the other items and never
  // protects text that is about to be replaced.
  items.erase(std::string(name));
  std::map<std::string, std::string> sealed;
  sealed.emplace(name, ZELTO_TRY(secrets::protect_text(protector_, value, value_context(name))));
  for (auto& [key, stored] : items) {
    // A value already protected is kept as it stands (it may belong to a key
    // this user does not hold); a plain one is protected now.
    if (secrets::is_sealed_token(stored)) {
      sealed.emplace(key, std::move(stored));
      continue;
    }
    sealed.emplace(key, ZELTO_TRY(secrets::protect_text(protector_, stored, value_context(key))));
  }
  return data_folder::write_file_atomically(path_, json::to_json(sealed));
}

Status FileSecretStore::remove(std::string_view name) {
  std::lock_guard hold(lock_);
  auto items = ZELTO_TRY(read_items(path_));
  const auto found = items.find(name);
  // Removing an item that is not there succeeds without writing, so it creates no file either.
  if (found == items.end()) return {};
  items.erase(found);
  return data_folder::write_file_atomically(path_, json::to_json(std::map<std::string, std::string>(items.begin(), items.end())));
}

}  // namespace zelto::sap
