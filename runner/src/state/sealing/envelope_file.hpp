// An account-key envelope opened into a file as it arrives, for files too
// large to hold in memory: each mebibyte is decrypted and written as it
// comes while the tag is computed on the way, so the bytes are copied
// once and the disk writes them during the download. A thread of its own
// computes the tag over each full mebibyte, decrypts and writes it while
// the caller gathers the next, so the download does not stop for them.
// The file's bytes count for nothing until finish() has matched the tag:
// the file must be a temporary that only a successful finish lets its
// owner keep (one that is dropped otherwise, as a pending file is). The
// process holds two mebibytes instead of the whole file. The result is the
// same as open_envelope's, with the same texts.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/sealing/block_worker.hpp"
#include "runner/src/state/sealing/envelope.hpp"

namespace zelto::sealing {

class EnvelopeFile {
 public:
  // `fd`: an empty file open for reading and writing, which stays the
  // caller's.
  EnvelopeFile(AccountKey key, std::string_view kind, int fd);
  EnvelopeFile(const EnvelopeFile&) = delete;
  EnvelopeFile& operator=(const EnvelopeFile&) = delete;
  ~EnvelopeFile();

  // The next bytes of the envelope; a failed write is the system's error.
  Status add(std::string_view bytes);
  // After the last piece: the file then holds the plain bytes alone. 24
  // bytes or fewer: "envelope too short"; a short rest, another key or
  // kind, a changed byte: "decryption failed" (the file's content is then
  // undefined).
  Status finish();

 private:
  void start_tag();
  Status take_ciphertext(std::string_view bytes);
  // On the worker, or after drain(): the tag over a full step, then its
  // decryption and write.
  Status tag_and_write(std::vector<std::uint8_t>& ciphertext);
  Status write_plain(std::vector<std::uint8_t>& ciphertext);

  int fd_;
  std::array<std::uint8_t, keys::key_size> key_;
  std::string kind_;
  std::string nonce_;
  // The last bytes seen, which may be the tag.
  std::string tail_;
  std::uint64_t ciphertext_size_ = 0;
  // XChaCha20's subkey and nonce for the IETF ChaCha20 stream.
  std::array<std::uint8_t, crypto_core_hchacha20_OUTPUTBYTES> subkey_{};
  std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> stream_nonce_{};
  // The worker's while a step is in hand; the caller's after drain().
  std::uint64_t written_ = 0;  // plain bytes in the file
  crypto_onetimeauth_poly1305_state tag_state_{};
  std::vector<std::uint8_t> buffer_;  // ciphertext not yet handed over
  // Last, so that it is gone before what its work touches.
  BlockWorker worker_;
};

}  // namespace zelto::sealing
