// The origin of a server's URL, against which its saved sign-ins are
// matched: a sign-in saved for one origin is never sent to another.
#pragma once

#include <string>
#include <string_view>

namespace zelto::installed {

// For an absolute URL with a host, its origin in the standard ASCII form:
// scheme and host lower-cased, "://", the host (IPv6 in brackets) and
// ":{port}" unless the port is the scheme's default; "null" for a scheme
// whose origin is opaque. Any other text (unparsable, no host, one that
// still holds a "${…}" reference) is returned as it is.
//   "https://X.example:443/a" -> "https://x.example"
//   "http://x.example:8443/"  -> "http://x.example:8443"
std::string url_origin(std::string_view url);

}  // namespace zelto::installed
