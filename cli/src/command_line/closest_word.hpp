// The command word a mistyped one most likely meant, for the parse error
// that names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::cli {

// The candidate `word` begins, or else the one fewest edits away (inserting,
// deleting or changing a character), when that is at most half the word's
// length; none when nothing is that close. Ties go to the earlier candidate.
std::optional<std::string> closest_word(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace zelto::cli
