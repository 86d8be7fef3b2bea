// Expansions bash makes in a segment that the path reading cannot follow:
// found on the segment as written, with its quotes.
#pragma once

#include <string_view>

namespace zelto::local_review {

// Whether the segment holds a brace expansion outside quotes: a "{" not
// right after an unescaped "$" whose braces hold an unquoted "," or ".."
// before white space ends the word (`~/.{zelto,x}`, `{/etc/passwd,}`,
// `{1..3}`, `\${,x}`). Bash builds names from it that no token shows.
bool has_brace_expansion(std::string_view segment);

// Whether the segment expands, outside single quotes, anything but $HOME,
// $ZELTO_HOME, ${HOME} and ${ZELTO_HOME}: another variable or parameter
// (`$PWD`, `${x:…}`, `$1`, `$@`, `$*`), `$$` and `$!` (which name
// processes, and so their folders under /proc), `$'…'` or `$"…"` quoting,
// or a `$[…]` arithmetic expansion. `$?`, `$#`, `$-` and a "$" before white
// space or the end pass.
bool expands_other_variables(std::string_view segment);

}  // namespace zelto::local_review
