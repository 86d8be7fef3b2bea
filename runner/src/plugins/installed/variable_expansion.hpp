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

}  // namespace zelto::installed
