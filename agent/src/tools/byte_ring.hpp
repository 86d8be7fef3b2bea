// A byte queue of fixed capacity that drops its oldest bytes to make room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::tools {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : buffer_(capacity) {}

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return buffer_.size(); }

  // Appends the bytes, dropping from the front what does not fit; gives
  // the number of line feeds among the dropped bytes.
  std::uint64_t push(std::string_view bytes);

  // The bytes from `from` (0 is the oldest) to the end.
  std::string copy_from(std::size_t from) const;

  // The index just after the first line feed, or none.
  std::size_t after_first_newline() const;
  std::uint64_t newlines_before(std::size_t index) const;

 private:
  char at(std::size_t index) const { return buffer_[(start_ + index) % buffer_.size()]; }

  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zelto::tools
