// One conditional GET of a document the service publishes (the model
// catalog, the marketplace index): not modified, fetched with its entity
// tag, or failed. Nothing is parsed, stored or retried here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto::http {
class HttpClient;
}

namespace zelto::marketplace {

// The whole request's limit, in place of the client's own.
inline constexpr std::chrono::seconds served_document_timeout{5};

struct NotModified {
  friend bool operator==(const NotModified&, const NotModified&) = default;
};
struct FetchedDocument {
  std::string body;
  // None when the response had no ETag or one with a byte outside visible
  // ASCII and tab.
  std::optional<std::string> etag;
  friend bool operator==(const FetchedDocument&, const FetchedDocument&) = default;
};
using ServedDocument = std::variant<NotModified, FetchedDocument>;

// "{url} answered {code} {reason}", or "{url} answered {code}" for a code
// without a standard phrase.
std::string served_document_status_text(std::string_view url, std::uint16_t status);

// With a tag, asks with If-None-Match (the tag unchanged).
Task<Result<ServedDocument>> fetch_served_document(const zelto::http::HttpClient& client, std::optional<std::string> etag,
                                                   std::string url);

}  // namespace zelto::marketplace
