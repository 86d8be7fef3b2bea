/*
 * Builds and reads the plaintext that carries an account key with the identity's signature over
 * it. Writer and reader rebuild the signed message through one helper, so label and byte order
 * stay the same on both sides. The search unseals each blob, hands the plaintext to the reader and
 * keeps a vouched key or counts an unvouched one.
 */
#include "runner/src/state/identity/signed_account_key.hpp"

#include <algorithm>
#include <cstddef>

#include "runner/src/state/sealing/sealed_box.hpp"

namespace zelto::identity {
namespace {

// The label goes in front, 18 bytes before the 32 of the key, so a signature made over the bare
// key does not verify here.
std::vector<std::uint8_t> signed_message(std::span<const std::uint8_t, keys::key_size> account) {
  std::vector<std::uint8_t> message(account_key_label.size() + account.size());
  std::copy(account_key_label.begin(), account_key_label.end(), message.begin());
  std::copy(account.begin(), account.end(), message.begin() + static_cast<std::ptrdiff_t>(account_key_label.size()));
  return message;
}

}  // namespace

std::vector<std::uint8_t> signed_account_key(const keys::IdentityKeys& identity,
                                             std::span<const std::uint8_t, keys::key_size> account) {
  std::vector<std::uint8_t> message = signed_message(account);
  const keys::Signature signature = identity.sign(message);
  // This buffer holds a copy of the account key. The returned plaintext holds one too, and wiping
  // that is left to the caller.
  keys::wipe_bytes(message);
  std::vector<std::uint8_t> plaintext(signed_account_key_size);
  std::copy(account.begin(), account.end(), plaintext.begin());
  std::copy(signature.begin(), signature.end(), plaintext.begin() + keys::key_size);
  return plaintext;
}

OpenedAccountKey read_account_key_plaintext(const keys::VerifyingKey& identity, std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() == keys::key_size) return {KeyPlaintext::unsigned_key, std::nullopt};
  // Past this check the plaintext is exactly key plus signature, which the fixed-size split below
  // relies on.
  if (plaintext.size() != signed_account_key_size) return {KeyPlaintext::not_a_key, std::nullopt};
  const std::span<const std::uint8_t, keys::key_size> account = plaintext.first<keys::key_size>();
  std::vector<std::uint8_t> message = signed_message(account);
  const bool signed_by_identity = identity.verify(message, plaintext.subspan(keys::key_size));
  keys::wipe_bytes(message);
  if (!signed_by_identity) return {KeyPlaintext::bad_signature, std::nullopt};
  return {KeyPlaintext::signed_key, keys::SecretKey(account)};
}

AccountKeySearch search_account_key(const keys::IdentityKeys& identity, std::span<const roster::BlobIn> blobs) {
  const keys::VerifyingKey signer{identity.signing_public_key()};
  AccountKeySearch search;
  // Blobs that fail to decode or unseal are skipped without being counted. The walk goes on after
  // a key is found, because the unvouched count covers the whole listing.
  for (auto blob = blobs.rbegin(); blob != blobs.rend(); ++blob) {
    auto sealed = roster::decode_blob_ciphertext(blob->ciphertext);
    if (!sealed.ok()) continue;
    auto opened = sealing::unseal_with_key(identity, *sealed);
    if (!opened.ok()) continue;
    OpenedAccountKey read = read_account_key_plaintext(signer, *opened);
    // Wiped only after the read, which works on a view of these bytes.
    keys::wipe_bytes(*opened);
    if (read.kind == KeyPlaintext::signed_key) {
      if (!search.key) search.key = std::move(read.key);
    } else if (read.kind != KeyPlaintext::not_a_key) {
      ++search.unvouched;
    }
  }
  return search;
}

}  // namespace zelto::identity
