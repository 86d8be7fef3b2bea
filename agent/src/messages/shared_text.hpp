// SharedText: an immutable UTF-8 text in shared storage, cheap to copy.
//
// Copies share one block of bytes and each copy remembers its own length, so
// copying never touches the bytes. Appending writes behind the copy's end
// when nobody has written there yet and the block has room; otherwise it
// moves the text into a new block about twice as large. Either way no other
// copy sees a changed byte, appends are amortised O(1), and the text always
// reads as one contiguous string_view.
//
// Copies may live on different threads; appends to one handle need the
// usual exclusive access to that handle.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::agent {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view text);
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept;
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText();

  std::string_view view() const { return {block_ ? block_->bytes() : "", size_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  explicit operator std::string() const { return str(); }

  const char* data() const { return view().data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void append(std::string_view more);
  // Makes room for `capacity` bytes in all, so the appends up to it need no
  // move (unless another copy has written past this one's end).
  void reserve(std::size_t capacity);
  void clear();

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) {
    return a.view() <=> b;
  }

 private:
  struct Block {
    std::atomic<std::size_t> references;
    // Bytes written so far; only the handle whose length equals it may
    // write behind it, after claiming the range with a compare-exchange.
    std::atomic<std::size_t> used;
    std::size_t capacity;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };

  static Block* allocate(std::size_t capacity);
  void release() noexcept;
  // Moves the text into a block of at least `capacity` bytes.
  void move_to_new_block(std::size_t capacity, std::string_view more);

  Block* block_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zelto::agent
