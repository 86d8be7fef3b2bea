/*
 * Keeps a text either inside the handle or in a reference-counted heap block, with the handle's
 * last byte telling which. Construction picks the layout by length, copies raise the block's count
 * but give up the right to append, and moves hand over everything and leave the source empty.
 * Appending writes in place when the layout and the room allow it, and otherwise goes through
 * move_to_new_block.
 */
#include "agent/src/messages/shared_text.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace zelto::agent {

SharedText::Block* SharedText::allocate(std::size_t capacity) {
  // One allocation holds the header and, right behind it, the bytes; the count starts at 1 for the
  // handle that receives the block.
  void* memory = ::operator new(sizeof(Block) + capacity);
  auto* block = static_cast<Block*>(memory);
  new (&block->references) std::atomic<std::size_t>(1);
  block->capacity = capacity;
  return block;
}

SharedText::SharedText(std::string_view text) {
  if (text.size() <= inline_capacity) {
    // An empty view may carry a null pointer, which memcpy may not take.
    if (!text.empty()) std::memcpy(inline_.bytes, text.data(), text.size());
    inline_.size = static_cast<std::uint8_t>(text.size());
    inline_.tag = inline_tag;
    return;
  }
  shared_.block = allocate(text.size());
  std::memcpy(shared_.block->bytes(), text.data(), text.size());
  shared_.size = text.size();
  shared_.tag = owner_tag;
}

SharedText::SharedText(const SharedText& other) noexcept {
  std::memcpy(static_cast<void*>(this), &other, sizeof(SharedText));
  if (!is_inline()) {
    // Relaxed order is enough, because `other` holds a reference that keeps the block alive
    // meanwhile.
    shared_.block->references.fetch_add(1, std::memory_order_relaxed);
    shared_.tag = shared_tag;  // a copy never owns the block's end
  }
}

SharedText::SharedText(SharedText&& other) noexcept {
  // The count stays: the source's reference moves here along with its tag, so the right to append
  // moves too.
  std::memcpy(static_cast<void*>(this), &other, sizeof(SharedText));
  other.inline_.size = 0;
  other.inline_.tag = inline_tag;
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  if (!is_inline() && !other.is_inline() && shared_.block == other.shared_.block) {
    // Same block (a newer snapshot over an older one): the count stays. A
    // copy never owns, since its end may lie before the block's written end.
    shared_.size = other.shared_.size;
    shared_.tag = this == &other ? shared_.tag : shared_tag;
    return *this;
  }
  if (this != &other) {
    if (!other.is_inline()) other.shared_.block->references.fetch_add(1, std::memory_order_relaxed);
    release();
    std::memcpy(static_cast<void*>(this), &other, sizeof(SharedText));
    if (!is_inline()) shared_.tag = shared_tag;
  }
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(static_cast<void*>(this), &other, sizeof(SharedText));
    other.inline_.size = 0;
    other.inline_.tag = inline_tag;
  }
  return *this;
}

void SharedText::release() noexcept {
  // The last handle to let go frees the block; acquire-release order makes the other threads' use
  // of it finish before the delete.
  if (!is_inline() && shared_.block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ::operator delete(shared_.block);
  }
  inline_.size = 0;
  inline_.tag = inline_tag;
}

void SharedText::clear() noexcept { release(); }

void SharedText::append(std::string_view more) {
  if (more.empty()) return;
  if (is_inline()) {
    if (inline_.size + more.size() <= inline_capacity) {
      std::memmove(inline_.bytes + inline_.size, more.data(), more.size());
      inline_.size = static_cast<std::uint8_t>(inline_.size + more.size());
      return;
    }
  } else if (shared_.tag == owner_tag && more.size() <= shared_.block->capacity - shared_.size) {
    // Only the owner writes behind the end, so these bytes are unseen.
    std::memcpy(shared_.block->bytes() + shared_.size, more.data(), more.size());
    shared_.size += more.size();
    return;
  }
  const std::size_t size = this->size();
  // Doubling keeps repeated appends cheap: a 30-byte inline text plus 1 byte gets a block of 60, a
  // 100-byte text plus 10 gets 200.
  move_to_new_block(std::max({size + more.size(), size * 2, 2 * inline_capacity}), more);
}

void SharedText::reserve(std::size_t capacity) {
  if (capacity <= inline_capacity || capacity <= size()) return;
  // A handle that does not own the end moves even when the block has room, since it could not
  // append there.
  if (!is_inline() && shared_.tag == owner_tag && capacity <= shared_.block->capacity) return;
  move_to_new_block(capacity, {});
}

void SharedText::move_to_new_block(std::size_t capacity, std::string_view more) {
  const std::string_view current = view();
  Block* fresh = allocate(capacity);
  std::memcpy(fresh->bytes(), current.data(), current.size());
  if (!more.empty()) std::memcpy(fresh->bytes() + current.size(), more.data(), more.size());
  const std::size_t size = current.size() + more.size();
  // Released only after both copies, because `current` views the old storage and `more` may point
  // into it. The new fields follow, since release() resets the handle to empty.
  release();
  shared_.block = fresh;
  shared_.size = size;
  shared_.tag = owner_tag;
}

}  // namespace zelto::agent
