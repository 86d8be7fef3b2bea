// The framing that outside-check drivers speak with their oracle scripts:
// every case and every reply field is "{byte count}\n{bytes}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::testing {

// The next case from standard input, or nullopt at its end.
std::optional<std::string> read_oracle_frame();
// One reply field to standard output.
void write_oracle_frame(std::string_view bytes);

}  // namespace zelto::testing
