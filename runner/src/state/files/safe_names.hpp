// Names made safe from any text.
#pragma once

#include <string>
#include <string_view>

namespace zelto::files {

// Every NUL, "/" and "\" as "_", every other byte unchanged: one component
// of a path (see workspace copies for the dots and blanks it keeps).
std::string safe_file_name(std::string_view name);

// Every ASCII letter and digit unchanged and every other character ("-",
// ".", each non-ASCII character whatever its length, each invalid byte) as
// one "_": a name a model's tool list takes.
std::string ascii_identifier(std::string_view text);

}  // namespace zelto::files
