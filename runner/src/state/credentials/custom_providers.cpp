/*
 * Turns what a user typed for a custom provider into an id and a base URL that can be stored. The
 * id is a slug of the name, numbered when the credentials already hold it. The URL is trimmed and
 * checked by normalize_base_url, then clean_custom_base_url cuts the endpoint path that belongs to
 * the API kind. The functions keep no state and change nothing in the credentials they are given.
 */
#include "runner/src/state/credentials/custom_providers.hpp"

#include <array>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::credentials {
namespace {

// Counts the slug alone; the prefix and a "-2" style counter come on top of it.
constexpr std::size_t max_slug_length = 32;

void drop_trailing_hyphens(std::string& slug) {
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// For example "My  Server (EU)" becomes "my-server-eu": the second space and the bracket find a
// hyphen already there, and the one left by the closing bracket is dropped at the end.
std::string slug_of(std::string_view name) {
  const std::string lower = text::lower_full(name);
  std::string slug;
  std::size_t i = 0;
  while (i < lower.size()) {
    // Unsigned, because where char is signed a byte of 0x80 or more would be negative and pass for
    // ASCII.
    const auto byte = static_cast<unsigned char>(lower[i]);
    if (byte < 0x80) {
      if (is_ascii_alnum(lower[i])) {
        slug.push_back(lower[i]);
      } else if (!slug.empty() && slug.back() != '-') {
        slug.push_back('-');
      }
      ++i;
      continue;
    }
    // One character of several bytes: it counts as one separator.
    if (!slug.empty() && slug.back() != '-') slug.push_back('-');
    // Steps over the lead byte and then its UTF-8 continuation bytes (10xxxxxx), so "é" (C3 A9) is
    // consumed in one go.
    ++i;
    while (i < lower.size() && (static_cast<unsigned char>(lower[i]) & 0xC0) == 0x80) ++i;
  }
  drop_trailing_hyphens(slug);
  if (slug.size() > max_slug_length) slug.resize(max_slug_length);
  // The cut can expose a new hyphen: 31 letters, a hyphen and more letters are cut to 32
  // characters ending in "-", which leaves 31.
  drop_trailing_hyphens(slug);
  return slug.empty() ? std::string("provider") : slug;
}

}  // namespace

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

Result<std::optional<std::string>> normalize_base_url(std::optional<std::string_view> text) {
  if (!text) return std::optional<std::string>();
  const std::string_view trimmed = text::trim_unicode(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
    return fail(std::string(base_url_scheme_text));
  }
  return std::optional<std::string>(std::string(without_trailing_slashes(trimmed)));
}

Result<std::string> clean_custom_base_url(roster::CustomApi api, std::optional<std::string_view> text) {
  std::optional<std::string> url = ZELTO_TRY(normalize_base_url(text));
  if (!url) return fail(std::string(base_url_missing_text));
  // Views the string in `url`, so nothing may modify `url` until the copy is returned.
  std::string_view rest = *url;
  auto drop = [&](std::string_view suffix) {
    if (!rest.ends_with(suffix)) return false;
    rest.remove_suffix(suffix.size());
    return true;
  };
  switch (api) {
    case roster::CustomApi::chat_completions:
      drop("/chat/completions");
      break;
    case roster::CustomApi::responses:
      drop("/responses");
      break;
    case roster::CustomApi::messages:
      if (!drop("/v1/messages")) drop("/v1");
      break;
  }
  return std::string(rest);
}

std::string strip_v1_suffix(std::string_view text) {
  std::string_view rest = without_trailing_slashes(text);
  if (rest.size() >= 3 && rest.ends_with("/v1")) rest.remove_suffix(3);
  return std::string(rest);
}

std::string make_custom_provider_id(const Credentials& credentials, std::string_view name) {
  const std::string base = std::string(roster::custom_provider_prefix) + slug_of(name);
  if (!credentials.custom.contains(base)) return base;
  // Starts at 2 because the plain id counts as the first; with "custom:acme" and "custom:acme-2"
  // taken, the result is "custom:acme-3".
  for (int counter = 2;; ++counter) {
    std::string id = base + "-" + std::to_string(counter);
    if (!credentials.custom.contains(id)) return id;
  }
}

}  // namespace zelto::credentials
