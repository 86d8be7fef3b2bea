// The provider list as `zelto provider list` and the provider commands
// print it: one line per provider status object.
#pragma once

#include <string>

#include "base/src/json/value.hpp"

namespace zelto::commands {

// For each element of an array: its `kind` padded to 10 characters, a
// space and its `detail`, or for a custom provider (one with a `name`)
// "{name} · {api} · {detail} · {first five model ids}, and {n} more", then a
// line feed. Nothing for a value that is not an array; a missing or odd
// field reads as empty.
std::string provider_list_text(const json::Value& providers);

}  // namespace zelto::commands
