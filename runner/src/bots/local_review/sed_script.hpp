// Whether a sed script only reads: the script read command by command as
// GNU sed reads it (addresses, "!", "{", "}", ";" and line feeds; "s" and
// "y" with their delimiter and escapes; the text of "a", "i" and "c"; the
// file name of "r" and "R" and a comment to the end of the line).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

// True when every command is one of p P d D n N q Q = l g G h H x z F b t T
// : # a i c y, or s with flags from g p i I m M and digits (r and R read a
// file the script names, so they are refused with w, W and e). Anything the
// reader does not follow (an unknown command, an unterminated s or y, an
// unmatched brace, text after a command) gives false.
bool sed_script_only_reads(std::string_view script);

// The scripts of a sed invocation: each -e, --expression (or a beginning of
// it) value, else the first operand. None when an option reads the script
// from a file (-f, --file), edits in place (-i, --in-place) or is unknown.
bool sed_arguments_only_read(const std::vector<std::string>& args);

}  // namespace zelto::local_review
