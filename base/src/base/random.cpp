/*
 * Draws random bytes from libsodium, made ready before each fill; random_unit takes its bits from
 * a per-thread buffer that is refilled when used up.
 */
#include "base/src/base/random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace zelto {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

void fill_random(std::span<std::uint8_t> out) {
  ensure_sodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  fill_random(bytes);
  return bytes;
}

double random_unit() {
  // One refill serves 32 draws, so most draws cost no system call.
  thread_local std::array<std::uint8_t, 256> buffer;
  thread_local std::size_t used = buffer.size();
  if (used == buffer.size()) {
    fill_random(buffer);
    used = 0;
  }
  std::uint64_t bits;
  std::memcpy(&bits, buffer.data() + used, sizeof bits);
  used += sizeof bits;
  // Keeps the top 53 bits, which a double holds exactly; the largest result is 1 - 2^-53, still
  // below 1.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace zelto
