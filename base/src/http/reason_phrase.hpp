// The reason phrases of HTTP status codes, as RFC 9110 and the IANA registry
// name them: the one table of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::http {

// The registered phrase of `code` ("Not Found" for 404, "Content Too Large"
// for 413), or nullopt when the registry names none (418, 599, 600).
std::optional<std::string_view> reason_phrase(std::uint16_t code);

// "404 Not Found", or "418 <unknown status code>" for a code without a phrase.
std::string describe_status(std::uint16_t code);

}  // namespace zelto::http
