// Tag names of the tagged records, looked up outside a read: the variant a
// name stands for, or the reader's own unknown-variant error.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

// The position of the variant of union U that `tag` names (compared byte
// for byte), or the error "unknown variant `x`, expected one of …" listing
// U's tags in their order.
template <class U>
Result<std::size_t> match_variant_tag(std::string_view tag) {
  const auto& tags = json::fields<U>.tags;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag) return i;
  }
  return Error(json::record_text::unknown_variant(tag, tags));
}

// The tag of the active variant ("upsert", "bot", …).
template <class U>
std::string_view variant_tag(const U& value) {
  return json::fields<U>.tags[value.index()];
}

}  // namespace zelto::chat
