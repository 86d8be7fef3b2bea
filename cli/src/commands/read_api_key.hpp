// The provider API key a command asks for: typed at a hidden prompt when
// standard input is a terminal, else the first line of what is piped in.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::commands {

// "API key: "
inline constexpr std::string_view api_key_prompt = "API key: ";
// "standard input is not valid UTF-8"
inline constexpr std::string_view api_key_not_utf8_text = "standard input is not valid UTF-8";

// On the terminal `input`: `prompt_text` to `prompt`, then one line (its
// line feed included) read without echo, the echo restored as below, then
// a line feed to `prompt`.
Result<std::string> read_hidden_line(int input, int prompt, std::string_view prompt_text);

// Reads one line of `input` (up to a line feed or the end) and gives it
// without surrounding white space; an input that ends at once gives "".
// When `input` is a terminal the prompt goes to `prompt` first and the
// typed text is not echoed; the terminal's echo comes back afterwards, also
// when the read fails or SIGINT or SIGTERM ends the process meanwhile.
Result<std::string> read_api_key(int input, int prompt);
// Standard input, prompting on standard error.
Result<std::string> read_api_key();

}  // namespace zelto::commands
