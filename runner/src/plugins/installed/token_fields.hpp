// Clean-up of OAuth token objects before they are read as tokens: servers
// send optional members as null or blank text, which must count as absent.
#pragma once

#include "base/src/json/value.hpp"

namespace zelto::installed {

// A copy of the value with its top-level `scope`, `id_token`, `expires_in`,
// `refresh_token` and `refresh_token_expires_in` removed where they are
// null or text that is empty or only Unicode white space. Names are matched
// exactly; nested objects, other members and kept values are untouched; a
// value that is not an object comes back as it was.
json::Value drop_empty_token_fields(const json::Value& token);

}  // namespace zelto::installed
