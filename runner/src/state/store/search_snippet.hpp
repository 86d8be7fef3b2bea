// The short piece of a message's text that a search hit shows around the
// first word found.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelto::store {

// The ellipsis that marks text left out before or after a snippet.
inline constexpr std::string_view snippet_ellipsis = "\u2026";

// The text cut into tokens at runs of Unicode white space; the first token
// whose lower-cased form holds any of the (lower-case) words is the hit
// (token 0 when none does). The snippet is at most eight tokens before the
// hit, the hit and fifteen after, joined by single spaces, with "… " in
// front when the hit is token 9 or later and " …" behind when tokens
// follow the window. No tokens give "".
std::string make_search_snippet(std::string_view text, std::span<const std::string> words);

}  // namespace zelto::store
