// A byte count written for people: "512 B", "2 KB", "1.5 MB".
#pragma once

#include <cstdint>
#include <string>

namespace zelto::text {

// Below 1024 the count and " B"; below 1 MiB whole KiB and " KB"; from
// there MiB with one decimal and " MB". The nearest value is taken, an
// exact tie going to the even digit, so 1536 is "2 KB" and 2560 "2 KB".
std::string format_byte_size(std::uint64_t bytes);

}  // namespace zelto::text
