// The checks of loopback sign-in callbacks: the one redirect address a
// sign-in may name, and whether a callback carries an error answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::sign_ins {

// Whether the text, parsed as an absolute http URL by the WHATWG rules, is
// http://127.0.0.1:{any port but the default}/callback with no user,
// password, query or fragment.
bool is_loopback_callback_url(std::string_view text);

// Whether the query after the first "?" has a piece whose key is exactly
// "error" (no decoding). Takes a request target or a whole URL.
bool callback_has_error(std::string_view text);

// The last `state` value of the query after the first "?" (up to a "#"),
// decoded; none without one. Takes a request target or a whole URL.
std::optional<std::string> query_state(std::string_view text);

// Whether the text's query carries `expected` as its state, compared in
// full whatever the first difference so the time taken says nothing about
// it; never for an empty `expected`.
bool carries_own_state(std::string_view text, std::string_view expected);

}  // namespace zelto::sign_ins
