/*
 * Picks the URL a document is fetched from and judges whether it may be used. The two are separate
 * steps: source_url_from_environment accepts whatever text the variable holds, and
 * check_source_url has to be called before fetching. SourceUrl keeps the chosen URL between them,
 * behind a mutex.
 */
#include "runner/src/plugins/marketplace/document_source.hpp"

#include <boost/url/parse.hpp>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::marketplace {
namespace {

std::optional<std::string> text_variable(const app::AppEnvironment& environment, const char* name) {
  auto value = environment.variable(name);
  // Text that is not UTF-8 counts as unset, so a garbled fetch switch leaves updates on.
  if (!value || !json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool is_loopback_host(const boost::urls::url_view& url) {
  const std::string_view host = url.encoded_host_address();
  // This parser reads "http://127.0.0.1.evil.test/" as the address followed
  // by the path ".evil.test/", where another reader sees a name.
  const std::string_view path = url.encoded_path();
  if (!path.empty() && !path.starts_with('/')) return false;
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4: return host.starts_with("127.");
    // Compared as text, so a longer spelling such as "0:0:0:0:0:0:0:1" is not taken as loopback.
    case boost::urls::host_type::ipv6: return host == "::1";
    case boost::urls::host_type::name: return text::equal_ignoring_ascii_case(host, "localhost");
    default: return false;
  }
}

}  // namespace

std::optional<std::string> source_url_from_environment(const app::AppEnvironment& environment,
                                                       const DocumentSourceNames& names) {
  const auto fetch = text_variable(environment, names.fetch_variable);
  // " 0 " turns updates off; "00" or "false" does not.
  if (fetch && text::trim_unicode(*fetch) == "0") return std::nullopt;
  if (const auto url = text_variable(environment, names.url_variable)) {
    const std::string_view trimmed = text::trim_unicode(*url);
    // Copied because the trimmed view points into a local string.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "https://" + std::string(service_web_host) + std::string(names.default_path);
}

Status check_source_url(std::string_view url, bool development, std::string_view https_text) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (parsed) {
    const std::string_view scheme = parsed->scheme();
    if (text::equal_ignoring_ascii_case(scheme, "https")) return {};
    if (text::equal_ignoring_ascii_case(scheme, "http") && (development || is_loopback_host(*parsed))) return {};
  }
  return fail(std::string(https_text) + std::string(url));
}

void SourceUrl::set_once(std::string url) {
  std::lock_guard lock(mutex_);
  if (!url_) url_ = std::move(url);
}

std::optional<std::string> SourceUrl::get() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so no caller reads the guarded string later.
  return url_;
}

}  // namespace zelto::marketplace
