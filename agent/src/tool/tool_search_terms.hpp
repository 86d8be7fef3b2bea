// The words a tool search indexes: the texts of a tool's parameter schema,
// and which words are worth indexing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"

namespace zelto::agent {

// Appends, in order: the schema's text `description`; each entry of a
// non-empty `properties` object in ascending key order, its name and then
// what its schema gives; what an object `items` gives; then the branches of
// `anyOf`, `oneOf` and `allOf`. Anything that is not an object adds nothing,
// and so do other keywords. Stops descending 128 schemas deep.
void collect_schema_terms(const json::Value& schema, std::vector<std::string>& out);

// False for the empty word and for the 21 English stop words ("a", "an",
// "and", "the", "with", …), compared byte for byte, so "The" is a word.
bool is_search_word(std::string_view word);

}  // namespace zelto::agent
