#include "agent/src/tools/grep_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/src/text/line_feeds.hpp"

namespace zelto::tools {

// Aligned to the cache line, as the file's pages in the kernel's cache
// are: the kernel copies a read into a buffer so aligned several times
// faster than into one that is not (malloc's 16 bytes).
constexpr std::align_val_t kBufferAlignment{64};

void GrepWindowBuffer::Release::operator()(char* bytes) const { ::operator delete[](bytes, kBufferAlignment); }

char* GrepWindowBuffer::data() {
  // Allocated on first use: a search that never needs a second window
  // never pays for its buffer.
  if (!bytes_) bytes_.reset(static_cast<char*>(::operator new[](capacity_, kBufferAlignment)));
  return bytes_.get();
}

bool GrepWindow::next() {
  if (!started_) {
    started_ = true;
    if (!fill()) return false;
    if (!binary_ && !eof_ && offset_ < kBinaryProbeBytes && !probe_rest(offset_)) return false;
    return size_ > 0;
  }
  char* data = buffer_.data();
  if (head_ || (tail_ && !ends_line_)) {
    // The long line goes on: its last bytes stay for a text that the next
    // piece completes.
    const std::size_t keep = std::min(overlap_, text_end_);
    std::memmove(data, data + text_end_ - keep, keep);
    size_ = keep;
    in_long_line_ = true;
  } else {
    std::size_t consumed = text_end_;
    if (tail_) {
      consumed = std::min(text_end_ + 1, size_);  // through the long line's "\n"
      first_line_ += 1;
      in_long_line_ = false;
    } else {
      first_line_ += line_count();
    }
    std::memmove(data, data + consumed, size_ - consumed);
    size_ -= consumed;
  }
  text_end_ = 0;
  head_ = tail_ = ends_line_ = false;
  return fill() && size_ > 0;
}

std::uint64_t GrepWindow::line_count() {
  if (!lines_known_) {
    const std::string_view lines = text();
    lines_ = text::count_line_feeds(lines);
    if (!lines.empty() && lines.back() != '\n') ++lines_;
    lines_known_ = true;
  }
  return lines_;
}

bool GrepWindow::fill() {
  char* data = buffer_.data();
  while (!eof_ && size_ < buffer_.capacity()) {
    const std::size_t from = size_;
    const long got = read_some();
    if (got < 0) return false;
    // Nothing more, or all the file held when it was opened (one that grows
    // meanwhile is read as it was).
    if (got == 0 || (size_at_open_ > 0 && offset_ >= size_at_open_)) eof_ = true;
    if (binary_) break;  // passed over: the rest is never looked at
    // A read that brought a line end makes a window of whole lines.
    if (size_ > from && std::memchr(data + from, '\n', size_ - from) != nullptr) break;
  }
  lines_known_ = false;
  if (in_long_line_) {
    // The bytes kept from the last piece hold no line end.
    tail_ = true;
    lines_known_ = true;
    lines_ = 0;
    if (const void* newline = std::memchr(data, '\n', size_)) {
      text_end_ = static_cast<std::size_t>(static_cast<const char*>(newline) - data);
      ends_line_ = true;
    } else {
      text_end_ = size_;
      ends_line_ = eof_;
    }
  } else if (eof_) {
    text_end_ = size_;
  } else if (const void* last = ::memrchr(data, '\n', size_)) {
    text_end_ = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
  } else {
    text_end_ = size_;
    head_ = true;
  }
  return true;
}

long GrepWindow::read_some() {
  char* data = buffer_.data();
  const std::size_t from = size_;
  const std::size_t wanted = std::min({buffer_.capacity() - from, kReadBytes, buffer_.capacity() / 4});
  ssize_t got = 0;
  do {
    got = ::pread(fd_, data + from, wanted, static_cast<off_t>(offset_));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got;
  const auto count = static_cast<std::size_t>(got);
  if (offset_ < kBinaryProbeBytes) {
    const std::size_t probed = std::min<std::size_t>(count, kBinaryProbeBytes - offset_);
    binary_ = binary_ || std::memchr(data + from, '\0', probed) != nullptr;
  }
  offset_ += count;
  size_ += count;
  normalize(from);
  return got;
}

void GrepWindow::normalize(std::size_t from) {
  char* data = buffer_.data();
  std::size_t in = from;
  // A "\r" that ended the last read was made "\n" then; a "\n" right after
  // it belongs to the same line end.
  if (pending_cr_ && in < size_ && data[in] == '\n') ++in;
  pending_cr_ = false;
  std::size_t out = from;
  // Runs between carriage returns move as blocks (none when no byte was
  // dropped before them).
  while (in < size_) {
    const void* found = std::memchr(data + in, '\r', size_ - in);
    const std::size_t cr = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size_;
    if (out != in) std::memmove(data + out, data + in, cr - in);
    out += cr - in;
    if (cr == size_) break;
    data[out++] = '\n';
    in = cr + 1;
    if (in < size_ && data[in] == '\n') {
      ++in;
    } else if (in == size_) {
      pending_cr_ = true;
    }
  }
  size_ = out;
}

bool GrepWindow::probe_rest(std::size_t probed) {
  // Only a window smaller than the probe gets here.
  std::array<char, kBinaryProbeBytes> bytes{};
  std::uint64_t at = probed;
  while (at < kBinaryProbeBytes) {
    const ssize_t got = ::pread(fd_, bytes.data(), kBinaryProbeBytes - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (std::memchr(bytes.data(), '\0', static_cast<std::size_t>(got)) != nullptr) {
      binary_ = true;
      break;
    }
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace zelto::tools
