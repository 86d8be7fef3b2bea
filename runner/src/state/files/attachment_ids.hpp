// Attachment ids: "att-" and twelve lowercase hex digits when made here; a
// client's proposal is kept when it has the same shape rules.
#pragma once

#include <string>
#include <string_view>

namespace zelto::files {

// The longest proposed id kept, in bytes.
inline constexpr std::size_t max_attachment_id_size = 48;

// "att-" and 6 random bytes as 12 lowercase hex digits.
std::string new_attachment_id();

// "att-" first, at most 48 bytes, nothing but ASCII letters, digits and "-".
bool is_attachment_id_proposal(std::string_view id);

}  // namespace zelto::files
