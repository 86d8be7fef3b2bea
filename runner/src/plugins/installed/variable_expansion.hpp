// Filling a plugin's "${NAME}" and "${NAME:-DEFAULT}" references from its
// variable values. NAME runs to the first "}" (or the first ":-"), compared
// exactly; DEFAULT runs from the first ":-" to the first "}". There is no
// escaping, values are never scanned again and a reference inside a
// default is not expanded. Only text is produced: whoever starts a program
// or sends a header with the result checks it for that use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::installed {

using VariableValues = std::map<std::string, std::string>;

// Every reference filled: a present name gives its value (its default
// instead when the value is empty and there is one); an absent name gives
// its default, or the reference unchanged without one. An unclosed "${" is
// copied from there on.
std::string expand_variables(std::string_view text, const VariableValues& values);

// The same, but none when a reference without a default names a variable
// that is absent or whose value is only white space: a header or
// environment entry built from it is then left out.
std::optional<std::string> expand_if_set(std::string_view text, const VariableValues& values);

// The NAME of every complete reference in the text, in order, repeats kept.
std::vector<std::string> referenced_names(std::string_view text);

// The first of `words` that names one of `secrets`, or none. A program's
// command line can be read by every user of the computer
// (/proc/<pid>/cmdline), so a secret must never be filled into one.
std::optional<std::string> secret_on_command_line(const std::vector<std::string>& words,
                                                  const std::vector<std::string>& secrets);

// "{who} would put the secret {name} on its command line, where every user
// of this computer can read it. A secret reaches a server only through its
// env."
std::string secret_on_command_line_text(std::string_view who, std::string_view name);

}  // namespace zelto::installed
