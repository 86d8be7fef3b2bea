// A file read for grep one window at a time: the lines of each window are
// whole (the partial line at its end is carried into the next), with
// "\r\n" and every other "\r" already made "\n", so memory stays at the
// window's size whatever the size of the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zelto::tools {

// A file with a zero byte among its first this many bytes is binary.
inline constexpr std::size_t kBinaryProbeBytes = 8192;
// The most one read asks for (a quarter of a smaller window): a window
// whose lines one read completes is searched while its bytes are still in
// the processor's cache, and a binary file costs no more than its first
// read.
inline constexpr std::size_t kReadBytes = 65536;

// The bytes one window holds.
inline constexpr std::size_t kGrepWindowBytes = std::size_t{1} << 20;
// Four bytes per character at most: a window's head of a line is always
// cut when it is shown.
inline constexpr std::size_t kGrepMinWindowBytes = 4096;

// The bytes of a window, kept from file to file so no file costs a fresh
// allocation.
class GrepWindowBuffer {
 public:
  // At least kGrepMinWindowBytes, so the head of a line longer than the
  // window is always longer than what a line may show.
  explicit GrepWindowBuffer(std::size_t capacity = kGrepWindowBytes)
      : capacity_(std::max(capacity, kGrepMinWindowBytes)) {}
  std::size_t capacity() const { return capacity_; }
  char* data();

 private:
  std::size_t capacity_;
  struct Release {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char[], Release> bytes_;
};

class GrepWindow {
 public:
  // Reads `fd` from its first byte with positioned reads, so several
  // windows may read one descriptor. `size` is the file's size as it was
  // opened (0 when unknown): a read that reaches it ends the file without
  // one more read to find that out. A file whose size says nothing
  // (0, as many of /proc have) is read until a read gives nothing.
  GrepWindow(int fd, GrepWindowBuffer& buffer, std::uint64_t size = 0) : fd_(fd), buffer_(buffer), size_at_open_(size) {}

  // Moves to the next window (the first on the first call); false when the
  // file has no more lines or cannot be read.
  bool next();

  // The window's lines: each ends with "\n" except the file's last, which
  // may lack it. A line longer than the window comes as its head alone
  // (is_head, one line), then as tail pieces that hold no whole line
  // (is_tail): the rest of it in windows, each beginning with the last
  // keep_overlap() bytes of the piece before, without its "\n".
  std::string_view text() const { return {buffer_.data(), text_end_}; }
  bool is_head() const { return head_; }
  bool is_tail() const { return tail_; }
  // A tail piece that reaches the end of its line.
  bool ends_line() const { return ends_line_; }
  // Bytes of a long line's piece kept at the start of the next (at most
  // half the window).
  void keep_overlap(std::size_t bytes) { overlap_ = std::min(bytes, buffer_.capacity() / 2); }
  // The number of text()'s first line, counted from 1 (of the long line
  // for a tail piece); after next() has returned false, one more than the
  // number of lines in the file.
  std::uint64_t first_line() const { return first_line_; }
  // Lines in text(): 0 for a tail piece.
  std::uint64_t line_count();
  // The window ends the file: nothing follows text().
  bool is_last() const { return eof_ && text_end_ == size_; }

  // Whether the file is binary: a zero byte among its first
  // kBinaryProbeBytes. Known once the first next() has returned true.
  bool binary() const { return binary_; }

 private:
  // Reads until the buffer is full or the file ends; false on a read error.
  bool fill();
  // Reads once into the free part of the buffer: the bytes read, 0 at the
  // end, -1 on an error.
  long read_some();
  // Makes the line ends of buffer bytes [from, size_) "\n".
  void normalize(std::size_t from);
  bool probe_rest(std::size_t probed);

  int fd_;
  GrepWindowBuffer& buffer_;
  std::uint64_t size_at_open_;
  std::uint64_t offset_ = 0;   // of the next byte to read
  std::size_t size_ = 0;       // bytes in the buffer
  std::size_t text_end_ = 0;   // text() is [0, text_end_); the rest is carried
  std::uint64_t first_line_ = 1;
  std::uint64_t lines_ = 0;
  bool lines_known_ = false;
  bool started_ = false;
  bool eof_ = false;
  bool head_ = false;
  bool tail_ = false;
  bool ends_line_ = false;
  bool in_long_line_ = false;  // the next window goes on with a line longer than the window
  std::size_t overlap_ = 0;
  bool pending_cr_ = false;    // the last byte read was "\r", already made "\n"
  bool binary_ = false;
};

}  // namespace zelto::tools
