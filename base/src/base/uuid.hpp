// Random identifiers.
#pragma once

#include <string>

namespace zelto {

// A random version-4 UUID as lower-case hyphenated text:
// "3f2b8c1e-9a4d-4c7b-8e21-5d6f0a9b1c2d" (36 characters).
std::string random_uuid();

}  // namespace zelto
