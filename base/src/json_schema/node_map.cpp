/*
 * Maps schema addresses to nodes with linear probing from a hashed slot, in a table whose size
 * starts at 64 and only doubles, since the mask works as a modulo just for powers of two.
 */
#include "base/src/json_schema/compiled_schema.hpp"

#include <bit>
#include <cstdint>

namespace zelto::json_schema {

std::size_t NodeMap::slot_of(const json::Value* value) const {
  // Fibonacci hashing of the address; the mask keeps it in the table.
  auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & (slots_.size() - 1);
}

const NodeIndex* NodeMap::find(const json::Value* value) const {
  if (slots_.empty()) return nullptr;
  for (std::size_t i = slot_of(value);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[i];
    if (slot.value == value) return &slot.node;
    if (slot.value == nullptr) return nullptr;
  }
}

void NodeMap::insert(const json::Value* value, NodeIndex node) {
  // Keeps at least half the slots empty, so the probing in find meets an empty slot and ends; the
  // 33rd entry doubles 64 slots to 128.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  std::size_t i = slot_of(value);
  while (slots_[i].value != nullptr) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = {value, node};
  ++size_;
}

void NodeMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  size_ = 0;
  for (const Slot& slot : old) {
    if (slot.value != nullptr) insert(slot.value, slot.node);
  }
}

}  // namespace zelto::json_schema
