// Recognising a line where a command waits for an answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::tools {

// The last line of `text` (line feeds at the end removed, white space
// trimmed) when it reads as an input prompt: it mentions a password,
// passphrase, [y/n], (y/n), (yes/no, "enter ", "press ", a pin, token, code
// or otp; or, when the text does not end with a line feed, it ends in one
// of # $ ] ) : > ?. A line longer than 120 characters keeps its first 120
// followed by "…". None otherwise.
std::optional<std::string> last_line_prompt(std::string_view text);

}  // namespace zelto::tools
