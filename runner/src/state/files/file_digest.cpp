/*
 * Feeds bytes through libsodium's incremental SHA-256, so a file of whatever length is hashed
 * through one 64 KiB buffer.
 */
#include "runner/src/state/files/file_digest.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/src/base/sha256.hpp"
#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::files {

std::string FileDigest::hex() {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state_, digest.data());
  return hex_lower(digest.data(), digest.size());
}

Result<std::string> file_sha256_hex(int fd) {
  FileDigest digest;
  std::array<char, 64 * 1024> buffer{};
  off_t offset = 0;
  for (;;) {
    // A short read needs no special case: offset grows by what arrived, an interrupted call
    // repeats at the same offset, and only a result of 0 ends the loop.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(data_folder::last_system_error());
    if (got == 0) break;
    digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  return digest.hex();
}

}  // namespace zelto::files
