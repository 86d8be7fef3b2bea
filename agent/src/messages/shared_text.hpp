// SharedText: an immutable UTF-8 text, cheap to copy.
//
// Texts of up to 30 bytes (ids, names, model ids, MIME types) are held in
// the handle itself, so copying them is a plain copy of 32 bytes. Longer
// texts live in a shared block: copies share it and each copy remembers its
// own length, so copying never touches the bytes.
//
// Appending grows the text in place only through the handle that owns the
// block's end (the one that made the block, or the one it was moved into),
// and only within the block's room; any other handle, or a full block,
// moves its text into a new block about twice as large. The owner writes
// only behind every copy's end, so no copy ever sees a changed byte;
// appends are amortised O(1) and the text always reads as one contiguous
// string_view.
//
// Copies may live on different threads; appends to one handle need the
// usual exclusive access to that handle.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::agent {

class SharedText {
 public:
  // Bytes kept in the handle itself.
  static constexpr std::size_t inline_capacity = 30;

  // Every byte set, so no path reads the other layout's fields uninitialized.
  SharedText() noexcept : inline_{.bytes = {}, .size = 0, .tag = inline_tag} {}
  SharedText(std::string_view text);
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept;
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText() { release(); }

  std::string_view view() const {
    return is_inline() ? std::string_view(inline_.bytes, inline_.size)
                       : std::string_view(shared_.block->bytes(), shared_.size);
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  explicit operator std::string() const { return str(); }

  const char* data() const { return view().data(); }
  std::size_t size() const { return is_inline() ? inline_.size : shared_.size; }
  bool empty() const { return size() == 0; }

  void append(std::string_view more);
  // Makes room for `capacity` bytes in all, so appends up to it need no move.
  void reserve(std::size_t capacity);
  void clear() noexcept;

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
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
    std::size_t capacity;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };

  static constexpr std::uint8_t inline_tag = 0;
  static constexpr std::uint8_t shared_tag = 1;
  static constexpr std::uint8_t owner_tag = 2;  // shared, and may append in place

  bool is_inline() const { return inline_.tag == inline_tag; }
  static Block* allocate(std::size_t capacity);
  void release() noexcept;
  // Moves the text, followed by `more`, into a new block of `capacity`
  // bytes that this handle owns.
  void move_to_new_block(std::size_t capacity, std::string_view more);

  // The last byte of both layouts is the tag.
  struct Inline {
    char bytes[inline_capacity];
    std::uint8_t size;
    std::uint8_t tag;
  };
  struct Shared {
    Block* block;
    std::size_t size;
    char padding[inline_capacity + 1 - 2 * sizeof(void*)];
    std::uint8_t tag;
  };
  union {
    Inline inline_;
    Shared shared_;
  };
  static_assert(sizeof(Inline) == sizeof(Shared) && offsetof(Inline, tag) == offsetof(Shared, tag));
};

static_assert(sizeof(SharedText) == 32);

}  // namespace zelto::agent
