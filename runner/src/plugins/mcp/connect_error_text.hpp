// The one sentence a user reads when an HTTP server's handshake failed.
#pragma once

#include <string>
#include <string_view>

namespace zelto::mcp {

// "{scheme}://{host}" (with ":{port}" when the URL names a port other than
// its scheme's default), or "the server" when the URL does not parse or has
// no host.
std::string connect_target_name(std::string_view url);

// The error text with the URL (as the parser writes it back, then as given)
// replaced by the server's name, turned into one of: "{name} refused the
// credentials. Sign in again." (the text holds "401", "unauthorized" or
// "auth required" in any case), "Could not connect to {name}: {text}" with a
// hint about /mcp when the URL's path ends in /sse, or without.
std::string describe_connect_error(std::string_view error, std::string_view url);

}  // namespace zelto::mcp
