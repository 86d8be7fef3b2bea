// Which single commands only read: the read-only commands, their argument
// rules, the git rule and the help rule, with the rules for commands that
// can write or run programs. The
// help rule no longer passes "zelto mcp list" and "zelto mcp get NAME",
// which write the data folder's database, and "mcp get" starts the
// server's program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

// The table for one command; `name` is already lower-cased.
bool is_read_only_invocation(std::string_view name, const std::vector<std::string>& args);

// The git rule over the words after "git".
bool is_read_only_git(const std::vector<std::string>& args);

// Argument predicates, each true when the invocation may run another
// program or write:
// rg: "-z", "--search-zip", a cluster holding "z", an argument beginning
// "--pre" or "--hostname-bin" (with or without "=").
bool has_rg_program_option(const std::vector<std::string>& args);
// sed: anything sed_arguments_only_read refuses (-i, -f, the w, W and e
// commands, the w and e flags of s, …).
bool has_unsafe_sed_argument(const std::vector<std::string>& args);
// awk: "system", "@load", "@include", "environ" (ASCII case ignored), "|"
// or ">" anywhere, or an option other than -F… and -v… (so -f, -E, -l, -i,
// --file, --exec, --load, --include and their beginnings; case-sensitive,
// so -F: passes).
bool has_unsafe_awk_argument(const std::vector<std::string>& args);
// find: -delete, -exec, -execdir, -ok, -okdir, -fprint, -fprint0,
// -fprintf, -fls.
bool has_find_action_option(const std::vector<std::string>& args);

}  // namespace zelto::local_review
