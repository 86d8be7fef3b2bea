// Random numbers from the operating system's secure source (libsodium). A
// failure of the source is a broken invariant: it stops the process, and
// nothing is ever made from weaker randomness.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zelto {

// Initialises libsodium once (it picks its implementations for this
// processor); every user of libsodium calls it before its first use.
void ensure_sodium();

// Fills `out` with secure random bytes.
void fill_random(std::span<std::uint8_t> out);

std::vector<std::uint8_t> random_bytes(std::size_t count);

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> bytes;
  fill_random(bytes);
  return bytes;
}

// A uniform double in [0, 1) with 53 random bits, drawn from a per-thread
// buffer of secure random bytes, for jitter and random choices.
double random_unit();

}  // namespace zelto
