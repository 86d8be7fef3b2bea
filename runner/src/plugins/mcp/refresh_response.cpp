/*
 * Turns a token answer's body into JSON, trying JSON first and form pairs second, since form text
 * such as "a=1" is not valid JSON.
 */
#include "runner/src/plugins/mcp/refresh_response.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "base/src/http/query_values.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"

namespace zelto::mcp {
namespace {

// std::from_chars takes no leading "+", hence the removal of one. The whole text must be used up:
// "+3600" gives 3600, while "3600s", "-1" and a number past 64 bits give none.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<json::Value> parse_refresh_response(std::string_view body) {
  if (auto parsed = json::parse(body)) return std::move(*parsed);
  if (!json::is_valid_utf8(body) || body.find('=') == std::string_view::npos) return std::nullopt;
  std::vector<json::Object::Member> members;
  for (const http::QueryPair& pair : http::parse_query(body)) {
    if (pair.name.empty() && pair.value.empty()) continue;
    std::string name = http::decode_query_value(pair.name);
    json::Value value(pair.value);
    // A lifetime that is not such a number stays as text rather than failing the whole answer.
    if (name == "expires_in" || name == "refresh_token_expires_in") {
      if (auto number = unsigned_number(pair.value)) value = json::Value(*number);
    }
    members.emplace_back(std::move(name), std::move(value));
  }
  if (members.empty()) return std::nullopt;
  return json::Value(json::Object::from_members(std::move(members)));
}

}  // namespace zelto::mcp
