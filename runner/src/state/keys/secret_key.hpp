// A 32-byte secret (a master or machine secret, a derived private key, the
// account key) that overwrites itself with zeros when it goes away, copies
// included, so no secret outlives the value that held it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelto::keys {

inline constexpr std::size_t key_size = 32;

class SecretKey {
 public:
  SecretKey() { bytes_.fill(0); }
  explicit SecretKey(std::span<const std::uint8_t, key_size> bytes);
  SecretKey(const SecretKey& other) : SecretKey(other.bytes()) {}
  SecretKey& operator=(const SecretKey& other);
  ~SecretKey() { wipe(); }

  std::span<const std::uint8_t, key_size> bytes() const { return bytes_; }
  // For filling the key in place (a derivation, the random source).
  std::span<std::uint8_t, key_size> writable() { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }

  // Constant time, so comparing secrets leaks nothing through timing.
  friend bool operator==(const SecretKey& a, const SecretKey& b);

 private:
  void wipe();
  std::array<std::uint8_t, key_size> bytes_;
};

// 32 bytes from the operating system's secure random source (its failure
// stops the process; no key is made from anything else).
SecretKey random_secret();

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void wipe_bytes(std::span<std::uint8_t> bytes);
void wipe_bytes(std::string& text);

}  // namespace zelto::keys
