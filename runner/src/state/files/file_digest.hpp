// SHA-256 of a file's bytes as they pass, or of a file already written, for
// the digest an attachment's record carries (64 lower-case hex digits).
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::files {

class FileDigest {
 public:
  FileDigest() { crypto_hash_sha256_init(&state_); }

  void add(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  // Ends the digest; call once.
  std::string hex();

 private:
  crypto_hash_sha256_state state_{};
};

// The digest of everything `fd` holds, read from its start (the offset is
// left where it was); a failed read is the system's error.
Result<std::string> file_sha256_hex(int fd);

}  // namespace zelto::files
