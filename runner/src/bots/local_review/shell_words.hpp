// The words of one simple command (`split_shell_words`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

// The words of `segment` with quotes and escapes removed, split where bash
// splits them: at spaces, tabs and line feeds outside quotes (other white
// space is part of a word): `printf "%s\n" 'a b'` gives printf, %s\n,
// a b. A backslash escapes the next character outside quotes, and inside
// double quotes only before $ ` " \ and a line feed, as in bash; a
// backslash before a line feed is a line continuation and both go. An empty quoted word (`''`) gives
// no word; an open quote or a trailing backslash is tolerated.
std::vector<std::string> split_shell_words(std::string_view segment);

}  // namespace zelto::local_review
