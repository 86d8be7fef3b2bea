// Whether a name read from outside (an attachment id, which may arrive from
// another Device through sync) may become one file name in a folder of ours.
#pragma once

#include <string_view>

namespace zelto::chat {

// True for a single plain file name. False for "", "." and "..", for any
// name holding "/", "\" or ":" (a path, a drive or stream on Windows) or a
// control character (U+0000 to U+001F, U+007F, U+0080 to U+009F; NUL would
// cut the name short), and for a name ending in ".inline.json", which would name another
// attachment's inline cache file.
bool is_plain_file_name(std::string_view name);

}  // namespace zelto::chat
