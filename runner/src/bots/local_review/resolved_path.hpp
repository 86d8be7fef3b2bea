// Where a path named in a command leads on this file system: links that
// exist when the command is checked are followed, and glob patterns are
// matched as bash would expand them. The checks read paths lexically and
// through these forms, since any program may have made a link.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/bots/local_review/lexical_path.hpp"

namespace zelto::local_review {

// The path with its longest existing prefix resolved by realpath(3) and the
// rest appended, lexically normalised. `path` must be absolute; ".." parts
// in the existing prefix are taken as the kernel takes them.
LexicalPath resolve_existing_prefix(std::string_view path);

// The forms of `base` (an absolute folder, taken as it is) joined with
// `pattern` (relative; parts holding "*", "?" or "[" are matched against
// the entries of the folder before them, a leading "." only explicitly),
// each resolved by resolve_existing_prefix: the path as written, and every
// match. None when there would be more than `limit` forms.
std::optional<std::vector<LexicalPath>> resolved_forms(std::string_view base, std::string_view pattern,
                                                       std::size_t limit = 4096);

// Whether the text holds "*", "?" or "[".
bool has_glob_character(std::string_view text);

}  // namespace zelto::local_review
