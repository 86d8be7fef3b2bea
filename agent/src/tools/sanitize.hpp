// Turning raw terminal output into the plain text a reader of the terminal
// would see.
#pragma once

#include <string>
#include <string_view>

namespace zelto::tools {

// Decodes the bytes as UTF-8 (invalid sequences become U+FFFD), drops
// escape and control sequences (CSI, OSC/DCS/SOS/PM/APC strings, other ESC
// sequences), applies backspaces, keeps only the last redraw of a line
// rewritten after "\r", turns "\r\n" into "\n" and drops other control
// characters and U+FFF9..U+FFFB. Never fails.
std::string sanitize_terminal_output(std::string_view bytes);

}  // namespace zelto::tools
