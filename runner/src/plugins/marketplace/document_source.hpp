// Where a published document (the marketplace index, the model catalog) is
// fetched from: a switch and a URL of the environment, set once per process.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/app/app_environment.hpp"

namespace zelto::marketplace {

// The service's web host, shared by both documents' default URLs.
inline constexpr std::string_view service_web_host = "zelto.app";

// The environment names and texts of one document kind.
struct DocumentSourceNames {
  const char* fetch_variable;   // "0" (trimmed) turns updates off
  const char* url_variable;     // blank: the default URL
  std::string_view default_path;  // on service_web_host
  std::string_view https_text;  // "The … URL must use https: "
};

// Off (none) when the fetch switch, valid UTF-8, trims to exactly "0";
// otherwise the URL variable trimmed, or the default when it is unset,
// blank or not UTF-8.
std::optional<std::string> source_url_from_environment(const app::AppEnvironment& environment,
                                                       const DocumentSourceNames& names);

// Downloads name commands that plugins run, so they come over https only:
// plain http is accepted for a loopback host (a local test server) or in
// development mode. The scheme is compared ignoring ASCII case.
Status check_source_url(std::string_view url, bool development, std::string_view https_text);

// A URL set at most once; readers see none or the final value.
class SourceUrl {
 public:
  // Keeps the first value set; later ones are dropped.
  void set_once(std::string url);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
};

}  // namespace zelto::marketplace
