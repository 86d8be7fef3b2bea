#include "runner/src/state/sealing/envelope_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/src/base/random.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/system_error.hpp"
#include "runner/src/state/keys/key_text.hpp"

namespace zelto::sealing {
namespace {

constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t stream_block = 64;
// Decrypted and written a mebibyte at a time: a whole number of stream
// blocks.
constexpr std::size_t decrypt_step = std::size_t{1} << 20;
static_assert(decrypt_step % stream_block == 0);
static_assert(crypto_onetimeauth_poly1305_KEYBYTES <= stream_block);

constexpr std::array<std::uint8_t, 16> zero_pad{};

void update_tag(crypto_onetimeauth_poly1305_state& state, std::string_view bytes) {
  crypto_onetimeauth_poly1305_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void update_padding(crypto_onetimeauth_poly1305_state& state, std::uint64_t size) {
  crypto_onetimeauth_poly1305_update(&state, zero_pad.data(), (0x10 - size) & 0xf);
}

void update_length(crypto_onetimeauth_poly1305_state& state, std::uint64_t size) {
  std::array<std::uint8_t, 8> little_endian{};
  for (std::size_t i = 0; i < little_endian.size(); ++i) little_endian[i] = static_cast<std::uint8_t>(size >> (8 * i));
  crypto_onetimeauth_poly1305_update(&state, little_endian.data(), little_endian.size());
}

}  // namespace

EnvelopeFile::EnvelopeFile(AccountKey key, std::string_view kind, int fd)
    : fd_(fd), kind_(kind), worker_([this](std::vector<std::uint8_t>& step) { return tag_and_write(step); }) {
  ensure_sodium();
  buffer_.reserve(decrypt_step);
  std::copy(key.begin(), key.end(), key_.begin());
}

EnvelopeFile::~EnvelopeFile() {
  // The step in hand still reads the key.
  (void)worker_.drain();
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(subkey_.data(), subkey_.size());
  sodium_memzero(&tag_state_, sizeof tag_state_);
  // The plain bytes of the last step stay in the buffer past its size.
  buffer_.resize(buffer_.capacity());
  sodium_memzero(buffer_.data(), buffer_.size());
}

// XChaCha20-Poly1305 (IETF) as libsodium builds it: HChaCha20 of the key
// and the nonce's first 16 bytes is the subkey, four zero bytes and the
// nonce's last 8 the stream nonce; the first stream block keys Poly1305,
// which covers the associated data and the ciphertext, each padded to 16
// bytes, then both lengths as 64-bit little-endian numbers.
void EnvelopeFile::start_tag() {
  const auto* nonce = reinterpret_cast<const unsigned char*>(nonce_.data());
  crypto_core_hchacha20(subkey_.data(), nonce, key_.data(), nullptr);
  std::memcpy(stream_nonce_.data() + 4, nonce + crypto_core_hchacha20_INPUTBYTES, 8);
  std::array<std::uint8_t, stream_block> first_block{};
  crypto_stream_chacha20_ietf(first_block.data(), first_block.size(), stream_nonce_.data(), subkey_.data());
  crypto_onetimeauth_poly1305_init(&tag_state_, first_block.data());
  sodium_memzero(first_block.data(), first_block.size());
  update_tag(tag_state_, kind_);
  update_padding(tag_state_, kind_.size());
}

Status EnvelopeFile::take_ciphertext(std::string_view bytes) {
  if (bytes.empty()) return ok_status();
  ciphertext_size_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), decrypt_step - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.data(), bytes.data() + taken);
    bytes.remove_prefix(taken);
    if (buffer_.size() == decrypt_step) ZELTO_TRY_STATUS(worker_.hand_over(buffer_));
  }
  return ok_status();
}

Status EnvelopeFile::tag_and_write(std::vector<std::uint8_t>& ciphertext) {
  crypto_onetimeauth_poly1305_update(&tag_state_, ciphertext.data(), ciphertext.size());
  return write_plain(ciphertext);
}

// Every step but the last is whole, so each starts on a stream block.
Status EnvelopeFile::write_plain(std::vector<std::uint8_t>& ciphertext) {
  if (ciphertext.empty()) return ok_status();
  // Block 0 keyed the tag; the text starts at block 1.
  crypto_stream_chacha20_ietf_xor_ic(ciphertext.data(), ciphertext.data(), ciphertext.size(), stream_nonce_.data(),
                                     static_cast<std::uint32_t>(1 + written_ / stream_block), subkey_.data());
  ZELTO_TRY_STATUS(data_folder::write_all(
      fd_, std::string_view(reinterpret_cast<const char*>(ciphertext.data()), ciphertext.size())));
  // The disk starts on these bytes now, so the flush that ends a large file
  // waits for its last steps rather than for all of it. Only a hint: a
  // failure shows at that flush.
  ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(ciphertext.size()), SYNC_FILE_RANGE_WRITE);
  written_ += ciphertext.size();
  return ok_status();
}

Status EnvelopeFile::add(std::string_view bytes) {
  if (nonce_.size() < envelope_nonce_size) {
    const std::size_t taken = std::min(bytes.size(), envelope_nonce_size - nonce_.size());
    nonce_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (nonce_.size() < envelope_nonce_size) return ok_status();
    start_tag();
  }
  // The last 16 bytes seen are held back: they are the tag if nothing
  // follows.
  if (tail_.size() + bytes.size() <= tag_size) {
    tail_.append(bytes);
    return ok_status();
  }
  const std::size_t passing = tail_.size() + bytes.size() - tag_size;
  const std::size_t from_tail = std::min(passing, tail_.size());
  ZELTO_TRY_STATUS(take_ciphertext(std::string_view(tail_).substr(0, from_tail)));
  ZELTO_TRY_STATUS(take_ciphertext(bytes.substr(0, passing - from_tail)));
  tail_.erase(0, from_tail);
  tail_.append(bytes.substr(passing - from_tail));
  return ok_status();
}

Status EnvelopeFile::finish() {
  if (nonce_.size() < envelope_nonce_size || (ciphertext_size_ == 0 && tail_.empty())) {
    return fail(std::string(envelope_too_short_text));
  }
  if (tail_.size() < tag_size) return fail(std::string(decryption_failed_text));
  ZELTO_TRY_STATUS(worker_.drain());
  update_tag(tag_state_, std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()));
  update_padding(tag_state_, ciphertext_size_);
  update_length(tag_state_, kind_.size());
  update_length(tag_state_, ciphertext_size_);
  std::array<std::uint8_t, tag_size> computed{};
  crypto_onetimeauth_poly1305_final(&tag_state_, computed.data());
  if (crypto_verify_16(computed.data(), reinterpret_cast<const unsigned char*>(tail_.data())) != 0) {
    return fail(std::string(decryption_failed_text));
  }
  return write_plain(buffer_);
}

}  // namespace zelto::sealing
