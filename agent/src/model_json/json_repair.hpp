// A second chance for JSON text that is almost right: models and streams
// send raw control characters and stray backslashes inside strings.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::agent {

// Copies `text`, escaping inside string literals what a strict parser
// refuses: U+0008, U+0009, U+000A, U+000C, U+000D become \b \t \n \f \r and
// the other characters below U+0020 become \u00xx (lower-case hex). A
// backslash that starts a valid escape (\" \/ \\ \b \f \n \r \t, or \u with
// four hex digits) is copied with it, except that the \u escape of a
// surrogate without its partner becomes \ufffd (a model or a stream may send
// half a pair); any other backslash, also one at the very end, is doubled and
// the character after it is then read normally.
// Outside strings everything is copied unchanged.
std::string escape_control_characters_in_strings(std::string_view text);

// The strict parse of `text`; when that fails and the repair above changes
// the text, the strict parse of the repaired text (value or its error);
// when the repair changes nothing, the first error.
Result<json::Value> parse_json_repaired(std::string_view text);

}  // namespace zelto::agent
