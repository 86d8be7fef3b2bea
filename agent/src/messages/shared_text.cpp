#include "agent/src/messages/shared_text.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace zelto::agent {

namespace {

constexpr std::size_t minimum_capacity = 16;

}  // namespace

SharedText::Block* SharedText::allocate(std::size_t capacity) {
  void* memory = ::operator new(sizeof(Block) + capacity);
  auto* block = static_cast<Block*>(memory);
  new (&block->references) std::atomic<std::size_t>(1);
  new (&block->used) std::atomic<std::size_t>(0);
  block->capacity = capacity;
  return block;
}

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  block_ = allocate(text.size());
  std::memcpy(block_->bytes(), text.data(), text.size());
  block_->used.store(text.size(), std::memory_order_relaxed);
  size_ = text.size();
}

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_), size_(other.size_) {
  if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(SharedText&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  if (this != &other) {
    if (other.block_) other.block_->references.fetch_add(1, std::memory_order_relaxed);
    release();
    block_ = other.block_;
    size_ = other.size_;
  }
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    release();
    block_ = std::exchange(other.block_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedText::~SharedText() { release(); }

void SharedText::release() noexcept {
  if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ::operator delete(block_);
  }
  block_ = nullptr;
  size_ = 0;
}

void SharedText::clear() { release(); }

void SharedText::append(std::string_view more) {
  if (more.empty()) return;
  if (block_ && more.size() <= block_->capacity - size_) {
    if (block_->references.load(std::memory_order_acquire) == 1) {
      // No other copy exists, so no other copy can read past our end.
      block_->used.store(size_ + more.size(), std::memory_order_relaxed);
      std::memcpy(block_->bytes() + size_, more.data(), more.size());
      size_ += more.size();
      return;
    }
    std::size_t expected = size_;
    if (block_->used.compare_exchange_strong(expected, size_ + more.size(),
                                             std::memory_order_relaxed)) {
      std::memcpy(block_->bytes() + size_, more.data(), more.size());
      size_ += more.size();
      return;
    }
  }
  const std::size_t needed = size_ + more.size();
  move_to_new_block(std::max({needed, size_ * 2, minimum_capacity}), more);
}

void SharedText::reserve(std::size_t capacity) {
  if (capacity <= size_ || (block_ && capacity <= block_->capacity)) return;
  move_to_new_block(capacity, {});
}

void SharedText::move_to_new_block(std::size_t capacity, std::string_view more) {
  Block* fresh = allocate(capacity);
  if (size_ > 0) std::memcpy(fresh->bytes(), block_->bytes(), size_);
  if (!more.empty()) std::memcpy(fresh->bytes() + size_, more.data(), more.size());
  const std::size_t size = size_ + more.size();
  fresh->used.store(size, std::memory_order_relaxed);
  release();
  block_ = fresh;
  size_ = size;
}

}  // namespace zelto::agent
