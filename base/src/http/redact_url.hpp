// Texts about a request that may be shown to the user or logged.
#pragma once

#include <string>
#include <string_view>

namespace zelto::http {

// `text` with the URL's query string and user-info removed wherever they
// appear in it, so a key passed in either never reaches an error message.
std::string redact_url_secrets(std::string_view text, std::string_view url);

}  // namespace zelto::http
