/*
 * Keeps each secret in one fixed-size buffer drawn from a SecretMemory and zeroes that buffer
 * before handing it back. Construction allocates once; append and resize_within then only move
 * size_ inside the buffer. Moves pass the buffer on and leave the source empty, so one object owns
 * it at a time, and wipe, which the destructor also calls, releases it once.
 */
#include "runner/src/sap/secret_text.hpp"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace zelto::sap {
namespace {

class HeapSecretMemory final : public SecretMemory {
 public:
  char* allocate(std::size_t capacity) override { return new char[capacity]; }
  void release(char* buffer, std::size_t) noexcept override { delete[] buffer; }
};

}  // namespace

SecretMemory& heap_secret_memory() {
  static HeapSecretMemory memory;
  return memory;
}

// Only the memory's address is kept, so the memory must outlive the text.
SecretText::SecretText(std::size_t capacity, SecretMemory& memory) : memory_(&memory), capacity_(capacity) {
  // A zero-sized request still gets a buffer, so every SecretText that was
  // given a memory owns something to release.
  buffer_ = memory.allocate(capacity == 0 ? 1 : capacity);
  if (capacity == 0) capacity_ = 1;
}

SecretText::SecretText(std::string_view text, SecretMemory& memory) : SecretText(text.size(), memory) {
  if (!text.empty()) std::memcpy(buffer_, text.data(), text.size());
  size_ = text.size();
}

SecretText SecretText::take(std::string& source, SecretMemory& memory) {
  SecretText secret(std::string_view(source), memory);
  // Wiped only after the copy, which reads the source's characters.
  wipe_string(source);
  return secret;
}

SecretText::SecretText(SecretText&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    memory_ = std::exchange(other.memory_, nullptr);
    buffer_ = std::exchange(other.buffer_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool SecretText::append(std::string_view text) {
  // size_ stays at or below capacity_, so the subtraction can't wrap: with 5 of 8 bytes used, 3
  // more fit, while 4 are refused and nothing changes.
  if (text.size() > capacity_ - size_) return false;
  if (!text.empty()) std::memcpy(buffer_ + size_, text.data(), text.size());
  size_ += text.size();
  return true;
}

void SecretText::resize_within(std::size_t size) { size_ = size <= capacity_ ? size : capacity_; }

void SecretText::wipe() noexcept {
  if (buffer_ != nullptr) {
    // The whole capacity, since shrinking with resize_within leaves old bytes past size_.
    sodium_memzero(buffer_, capacity_);
    memory_->release(buffer_, capacity_);
  }
  buffer_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void wipe_string(std::string& text) noexcept {
  // data() reaches the whole capacity (plus the terminator), inline or not.
  sodium_memzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace zelto::sap
