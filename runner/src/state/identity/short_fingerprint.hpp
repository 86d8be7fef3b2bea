// The short fingerprint of a key text: the identity id that users see.
#pragma once

#include <string>
#include <string_view>

namespace zelto::identity {

// The first 8 bytes of the text's SHA-256 as 16 lower-case hex digits. The
// text is hashed exactly as given (with or without padding).
std::string short_fingerprint(std::string_view text);

}  // namespace zelto::identity
