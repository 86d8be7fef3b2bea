// Secret values as the data folder's JSON files keep them: a text or any
// JSON value stands in the file as a string holding the token of its bytes
// (a JSON value: of its compact text). A stored value without the token
// prefix is a plain value written before values were protected: it is
// taken as it stands, and protected at the next save.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::secrets {

Result<std::string> protect_text(DataProtector& protector, std::string_view text, std::string_view context);
// The plain text of a token; any other text as it stands.
Result<std::string> unprotect_text(DataProtector& protector, std::string_view stored, std::string_view context);

// A string holding the token of the value's compact text; a value with a
// number that is not finite is refused (it would come back as null).
Result<json::Value> protect_json_value(DataProtector& protector, const json::Value& value, std::string_view context);
// The value whose compact text a token string holds; any other value as it
// stands.
Result<json::Value> unprotect_json_value(DataProtector& protector, const json::Value& stored,
                                         std::string_view context);

}  // namespace zelto::secrets
