// Text that must not outlive its use: a SAP password, the plaintext that
// carries it, a cipher key. It lives in one heap buffer of its own (never a
// small-string form inside the object), cannot be copied, and is zeroed over
// its whole capacity before the buffer goes back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::sap {

// Where secret buffers come from; tests put one in that checks each buffer
// is all zeros when it comes back.
class SecretMemory {
 public:
  virtual ~SecretMemory() = default;
  virtual char* allocate(std::size_t capacity) = 0;
  // `buffer` has already been zeroed over `capacity` bytes.
  virtual void release(char* buffer, std::size_t capacity) noexcept = 0;
};

// operator new and delete.
SecretMemory& heap_secret_memory();

class SecretText {
 public:
  SecretText() = default;
  // A buffer of exactly `capacity` bytes, holding nothing yet.
  explicit SecretText(std::size_t capacity, SecretMemory& memory = heap_secret_memory());
  // A copy of `text` (the caller wipes the source).
  explicit SecretText(std::string_view text, SecretMemory& memory = heap_secret_memory());
  // Moves `source`'s characters into a new secret buffer and zeroes the
  // string over its whole capacity, its inline storage included.
  static SecretText take(std::string& source, SecretMemory& memory = heap_secret_memory());

  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { wipe(); }

  std::string_view view() const { return {buffer_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  char* data() { return buffer_; }
  const char* data() const { return buffer_; }

  // Appends within the capacity given at construction; never reallocates,
  // so no unwiped copy is ever left behind. False when it does not fit.
  bool append(std::string_view text);
  // Sets the size after writing through data(); at most the capacity.
  void resize_within(std::size_t size);

  // Zeroes and releases the buffer now; the text is then empty.
  void wipe() noexcept;

 private:
  SecretMemory* memory_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Zeroes a string over its whole capacity and empties it.
void wipe_string(std::string& text) noexcept;

}  // namespace zelto::sap
