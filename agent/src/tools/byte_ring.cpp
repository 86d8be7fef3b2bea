/*
 * Keeps the newest bytes of a stream in a fixed buffer, where `start_` marks the oldest byte and
 * `size_` how many are held. A push overwrites the oldest bytes and returns the line feeds lost
 * with them, so a caller can add these up. Readers pass indexes counted from the oldest byte,
 * which a push that drops bytes makes stale.
 */
#include "agent/src/tools/byte_ring.hpp"

#include <algorithm>

namespace zelto::tools {

std::uint64_t ByteRing::push(std::string_view bytes) {
  const std::size_t capacity = buffer_.size();
  // Nothing can be held, so every new line feed counts as dropped; returning here also keeps `%
  // capacity` from dividing by zero.
  if (capacity == 0) return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  std::uint64_t dropped_newlines = 0;
  if (bytes.size() >= capacity) {
    // Everything held now, and the front of the new bytes, is dropped.
    dropped_newlines = newlines_before(size_);
    const std::string_view dropped = bytes.substr(0, bytes.size() - capacity);
    dropped_newlines += static_cast<std::uint64_t>(std::count(dropped.begin(), dropped.end(), '\n'));
    bytes.remove_prefix(dropped.size());
    std::copy(bytes.begin(), bytes.end(), buffer_.begin());
    start_ = 0;
    size_ = capacity;
    return dropped_newlines;
  }
  // With capacity 8, `start_` 0 and 6 bytes held, pushing 5 overflows by 3: `start_` becomes 3,
  // `size_` 3, and the new bytes go to 6, 7, then 0 to 2.
  const std::size_t overflow = size_ + bytes.size() > capacity ? size_ + bytes.size() - capacity : 0;
  if (overflow > 0) {
    // Counted before `start_` moves, as the count begins there.
    dropped_newlines = newlines_before(overflow);
    start_ = (start_ + overflow) % capacity;
    size_ -= overflow;
  }
  // At most two copies: up to the end of the buffer, then from its start.
  const std::size_t end = (start_ + size_) % capacity;
  const std::size_t until_wrap = std::min(bytes.size(), capacity - end);
  std::copy_n(bytes.data(), until_wrap, buffer_.data() + end);
  std::copy_n(bytes.data() + until_wrap, bytes.size() - until_wrap, buffer_.data());
  size_ += bytes.size();
  return dropped_newlines;
}

std::string ByteRing::copy_from(std::size_t from) const {
  std::string out;
  if (from >= size_) return out;
  out.reserve(size_ - from);
  const std::size_t capacity = buffer_.size();
  const std::size_t first = (start_ + from) % capacity;
  const std::size_t count = size_ - from;
  const std::size_t until_wrap = std::min(count, capacity - first);
  out.append(buffer_.data() + first, until_wrap);
  out.append(buffer_.data(), count - until_wrap);
  return out;
}

// A line feed in last place gives `size_`, from which copy_from returns an empty string.
std::size_t ByteRing::after_first_newline() const {
  for (std::size_t i = 0; i < size_; ++i) {
    if (at(i) == '\n') return i + 1;
  }
  return std::string::npos;
}

std::uint64_t ByteRing::newlines_before(std::size_t index) const {
  const std::size_t count = std::min(index, size_);
  if (count == 0) return 0;
  const std::size_t capacity = buffer_.size();
  const std::size_t until_wrap = std::min(count, capacity - start_);
  const char* data = buffer_.data();
  return static_cast<std::uint64_t>(std::count(data + start_, data + start_ + until_wrap, '\n') +
                                    std::count(data, data + (count - until_wrap), '\n'));
}

}  // namespace zelto::tools
