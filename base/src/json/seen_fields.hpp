// Which fields of one record a read has met, for records of up to 256
// fields (names_unique and the tables keep records far smaller).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelto::json::detail {

class SeenFields {
 public:
  bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
  void set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }

 private:
  std::array<std::uint64_t, 4> words_{};
};

}  // namespace zelto::json::detail
