// Texts taken out of QuickJS as valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zelto::codemode {

// QuickJS writes a JavaScript string as UTF-8 except for lone surrogates,
// which come out as the three bytes of their code point (ED A0..BF 80..BF).
// Each of those becomes one U+FFFD, and so does every other ill-formed
// sequence, so what leaves the engine is always valid UTF-8.
std::string utf8_from_engine(std::string_view bytes);

}  // namespace zelto::codemode
