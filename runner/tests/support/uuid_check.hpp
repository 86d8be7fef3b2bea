// Checking the random ids the Runner hands out (rule ids, sign-in ids).
#pragma once

#include <string>

namespace zelto::testing {

// Whether `id` is a version-4 UUID of the RFC 4122 variant, written
// lower-case with hyphens: by its shape, and by python3's uuid module,
// which must read it as such and write it back unchanged.
bool is_uuid_v4(const std::string& id);

}  // namespace zelto::testing
