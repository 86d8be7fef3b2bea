// The naming rules that plugin ids and skill files follow.
#pragma once

#include <string>
#include <string_view>

namespace zelto::installed {

// At least one character, each a lowercase ASCII letter, a digit or "-".
// An id that holds becomes a folder name under `plugins`.
bool is_valid_plugin_id(std::string_view id);

// Trimmed of white space, lower-cased (full Unicode), then letters a–z and
// digits kept and every run of other characters (letters of other scripts
// too) turned into one "-", with none at either end: " Hello, World! "
// gives "hello-world", "Émile" gives "mile", "日本" gives "".
std::string slugify_name(std::string_view name);

}  // namespace zelto::installed
