/*
 * Removes the query and user-info of a URL from a text, such as an error message that quotes the
 * URL. The parts are collected both as written and decoded, then cut out wherever they occur.
 */
#include "base/src/http/redact_url.hpp"

#include <boost/url/parse.hpp>
#include <vector>

namespace zelto::http {
namespace {

void erase_all(std::string& text, std::string_view piece) {
  // An empty piece would match at every position without shortening the text, and the loop would
  // never end.
  if (piece.empty()) return;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

}  // namespace

std::string redact_url_secrets(std::string_view text, std::string_view url) {
  std::string out(text);
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return out;
  std::vector<std::string> pieces;
  if (parsed->has_query()) {
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    pieces.push_back("?" + std::string(parsed->encoded_query()));
#pragma GCC diagnostic pop
    pieces.emplace_back(parsed->encoded_query());
    // The text may hold the decoded form: for "?key=a%20b", "key=a b" is removed as well.
    pieces.emplace_back(parsed->query());
  }
  if (parsed->has_userinfo()) {
    pieces.push_back(std::string(parsed->encoded_userinfo()) + "@");
    pieces.emplace_back(parsed->encoded_userinfo());
    pieces.emplace_back(parsed->userinfo());
    // The password is also listed alone, so it goes even where it stands without the user name.
    if (parsed->has_password()) {
      pieces.emplace_back(parsed->encoded_password());
      pieces.emplace_back(parsed->password());
    }
  }
  // Longer pieces first, so a shorter one never leaves part of a longer one.
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& piece : pieces) erase_all(out, piece);
  return out;
}

}  // namespace zelto::http
