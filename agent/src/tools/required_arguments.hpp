// The failure texts of a tool whose required argument is missing or of the
// wrong JSON type; each tool reads its arguments itself, schema aside.
#pragma once

#include <string_view>

namespace zelto::tools {

inline constexpr std::string_view kCommandRequired = "command is required";      // bash
inline constexpr std::string_view kPathRequired = "path is required";            // read, write, edit
inline constexpr std::string_view kContentRequired = "content is required";      // write
inline constexpr std::string_view kPatternRequired = "pattern is required";      // find, grep
inline constexpr std::string_view kSessionIdRequired = "session_id is required";  // bash_input, bash_output
inline constexpr std::string_view kTextRequired = "text is required";            // bash_input

}  // namespace zelto::tools
