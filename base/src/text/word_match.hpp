// The plain word test of the searches: every word a substring of a text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::text {

// Whether every word occurs in `lowered` as a substring; true for no words.
// The caller lowercases both sides the same way.
bool holds_all_words(std::string_view lowered, std::span<const std::string> words);

// The query split at Unicode white space, empty pieces dropped, each piece
// lowercased by lower_full.
std::vector<std::string> lowered_query_words(std::string_view query);

}  // namespace zelto::text
