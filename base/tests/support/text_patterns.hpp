// Regular-expression checks for tests, on the program's own PCRE2 wrapper:
// generated ids, URLs with a random port and texts with measured times.
#pragma once

#include <string>
#include <string_view>

namespace zelto::testing {

// Whether `pattern` matches the whole of `text`. A pattern that does not
// compile throws, naming it, so the test fails at its own fault.
bool matches_whole(std::string_view text, std::string_view pattern);

// `text` with every match of `pattern` replaced by `replacement`.
std::string replace_matches(std::string_view text, std::string_view pattern, std::string_view replacement);

}  // namespace zelto::testing
