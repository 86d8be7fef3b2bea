// The root certificates the sync socket trusts, built into the program.
#pragma once

#include <string_view>

namespace zelto::sync {

// PEM text of every root, one after another.
std::string_view built_in_tls_roots();

}  // namespace zelto::sync
