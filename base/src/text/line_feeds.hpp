// Counting line feeds at memory speed, for line numbers over large texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelto::text {

// The number of "\n" bytes in `text`.
std::uint64_t count_line_feeds(std::string_view text);

}  // namespace zelto::text
