// The words of one simple command (`split_shell_words`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

// The words of `segment` with quotes and escapes removed, split at Unicode
// White_Space outside quotes: `printf "%s\n" 'a b'` gives printf, %sn,
// a b. A backslash escapes the next character outside single quotes (also
// inside double quotes), a backslash before a line feed is a line
// continuation and both go, as in bash. An empty quoted word (`''`) gives
// no word; an open quote or a trailing backslash is tolerated.
std::vector<std::string> split_shell_words(std::string_view segment);

}  // namespace zelto::local_review
