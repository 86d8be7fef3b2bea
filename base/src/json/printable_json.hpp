// A JSON text made safe for a terminal without changing the value it holds.
#pragma once

#include <string>
#include <string_view>

namespace zelto::json {

// The JSON text with every character inside its strings that does not
// print (text::is_printable) written as a \u escape, a surrogate pair past
// U+FFFF, and a byte outside well-formed UTF-8 as \ufffd. What lies between
// the strings is kept as it is. It reads as the same value, and a terminal
// shows it with no escape sequence, line break or hidden character that a
// string carried: JSON itself leaves C1 controls, U+2028 and bidirectional
// marks raw.
std::string printable_json(std::string_view json_text);

}  // namespace zelto::json
