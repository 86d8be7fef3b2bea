// How deeply a JSON text nests, read without building it.
#pragma once

#include <string_view>

namespace zelto::agent {

// The most arrays and objects open at once, counting brackets outside string
// literals (a backslash inside a string escapes the next byte). Works on
// broken or cut-off text alike, so it bounds what any reader could build
// from it.
int json_text_depth(std::string_view text);

}  // namespace zelto::agent
