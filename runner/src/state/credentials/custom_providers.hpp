// The operations behind adding a custom provider: its id made from the name,
// and its base URL checked and cleaned so that it ends where the adapter of
// its API kind appends its own endpoint path, whether the user pasted the
// server's root, its "/v1" or the full endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/records/roster/provider_status.hpp"

namespace zelto::credentials {

inline constexpr std::string_view base_url_scheme_text = "The base URL must start with http:// or https://";
inline constexpr std::string_view base_url_missing_text = "Enter the server's base URL";

// None for no text or a blank one; otherwise the trimmed text without its
// trailing "/" characters. The scheme must be "http://" or "https://" in
// lower case.
Result<std::optional<std::string>> normalize_base_url(std::optional<std::string_view> text);

// normalize_base_url, required, then without the one endpoint suffix of the
// kind that it ends with: "/chat/completions" (chat-completions),
// "/responses" (responses), "/v1/messages" or else "/v1" (messages).
Result<std::string> clean_custom_base_url(roster::CustomApi api, std::optional<std::string_view> text);

// The text without its trailing "/" characters.
std::string_view without_trailing_slashes(std::string_view text);

// The text without trailing "/" characters and without one final "/v1".
std::string strip_v1_suffix(std::string_view text);

// "custom:" and a slug of the name (ASCII letters and digits of its lower-case
// form, every other run of characters one "-", at most 32 characters, no
// hyphen at either end, "provider" when nothing is left), with "-2", "-3", …
// appended until the custom map does not hold it. The caller holds the
// credentials lock until the new provider is inserted.
std::string make_custom_provider_id(const Credentials& credentials, std::string_view name);

}  // namespace zelto::credentials
