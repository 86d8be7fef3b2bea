// Little-endian fields of the bitmap formats, read from bytes the caller has
// already checked to be long enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelto::images {

inline std::uint32_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

inline std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return u16_at(bytes, at) | u16_at(bytes, at + 2) << 16;
}

}  // namespace zelto::images
