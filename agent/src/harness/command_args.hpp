// The arguments of a template or skill invocation: splitting an argument
// text, and putting the arguments into a template's "$" forms.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::agent {

// Words split at spaces and tabs outside quotes; a single or double quote
// runs to its match (or the end) with everything in it kept, no escapes. An
// empty word, a quoted "" included, gives no argument.
std::vector<std::string> split_command_args(std::string_view text);

// "$ARGUMENTS" and "$@" give every argument joined with spaces; "${@:s}"
// and "${@:s:n}" the arguments from the s-th (n of them); "$N" the N-th
// (nothing when out of range or 0). A "$" that starts none of these, and an
// unclosed "${@:", stay as written. Substituted text is not scanned again.
std::string substitute_args(std::string_view template_text, std::span<const std::string> args);

}  // namespace zelto::agent
