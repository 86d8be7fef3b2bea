/*
 * Turns a RelayCall into an HTTP request, sends it on the current client and reads the reply.
 * send_relay_call builds on send_relay_request, which checks the URL when a bearer is present and
 * hands back the response with its body unread, so a caller can also stream it. The path and query
 * helpers escape single values before the caller joins them into the call's url, which is then
 * sent as it stands.
 */
#include "runner/src/devices/relay/relay_call.hpp"

#include "base/src/http/query_values.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/devices/relay/relay_reply.hpp"
#include "runner/src/devices/relay/relay_url_rule.hpp"

namespace zelto::relay {
namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The high half of the byte comes first: 0x2F gives indexes 2 and 15, so "%2F". The parameter is
// unsigned so that bytes from 0x80 up index the table with 8 to 15 instead of a negative number.
void append_percent(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(upper_hex[c >> 4]);
  out.push_back(upper_hex[c & 15]);
}

http::HttpRequest build_request(RelayCall call) {
  http::HttpRequest request;
  request.method = std::move(call.method);
  request.url = std::move(call.url);
  request.add_header(std::string(relay_protocol_header), std::string(relay_protocol_version));
  request.add_header("user-agent", std::string(relay_user_agent));
  if (call.bearer) request.add_header("authorization", "Bearer " + *call.bearer);
  // Tests the optional, not the text: an empty body still sends its content-type, while a call
  // without a body sends neither.
  if (call.body) {
    request.add_header("content-type", std::move(call.content_type));
    request.body = std::move(call.body);
  }
  request.timeout = call.timeout ? *call.timeout : std::chrono::milliseconds(relay_request_timeout);
  return request;
}

}  // namespace

RelayCallError relay_unreachable(const Error& error) {
  // The innermost cause is where the transport said what went wrong.
  const std::string& cause = error.causes().empty() ? error.message() : error.causes().back();
  return relay_error("relay unreachable: " + cause);
}

Task<RelayResult<std::unique_ptr<http::HttpResponse>>> send_relay_request(const RelayClientState& state,
                                                                          RelayCall call) {
  if (call.bearer) {
    if (RelayStatus allowed = check_secret_url(call.url, state.plain_http_allowed()); !allowed.ok()) {
      co_return std::move(allowed).error();
    }
  }
  // The local handle keeps this client alive across the await, even when a rebuild swaps in
  // another one meanwhile.
  const RelayHttpClientHandle client = state.shared_relay_http_client();
  http::HttpRequest request = build_request(std::move(call));
  auto response = co_await client->http().send(std::move(request), CancellationToken{});
  if (!response.ok()) co_return relay_unreachable(response.error());
  co_return std::move(*response);
}

Task<RelayResult<json::Value>> send_relay_call(const RelayClientState& state, RelayCall call) {
  // Read before the next statement moves from the call.
  const std::size_t limit = call.reply_limit.value_or(relay_reply_limit);
  auto response = co_await send_relay_request(state, std::move(call));
  if (!response.ok()) co_return std::move(response).error();
  co_return co_await read_relay_reply(std::move(*response), limit);
}

std::string relay_json_body(json::Object members) { return json::write_compact(json::Value(std::move(members))); }

RelayResult<std::string> relay_path_segment(std::string_view value) {
  // The dot names need their own refusal: dots are unreserved, so percent-encoding would leave
  // ".." intact and it could still climb a path level.
  if (value.empty() || value == "." || value == ".." || value.find('/') != std::string_view::npos) {
    return relay_error(std::string(invalid_path_segment_text));
  }
  return http::percent_encode_component(value);
}

std::string relay_query(const std::vector<std::pair<std::string_view, std::string>>& parameters) {
  const auto append_form = [](std::string& out, std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out.push_back(ch);
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        append_percent(out, c);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : parameters) {
    // The text is empty only before the first parameter: a = "x y" and b = "1" give "?a=x+y&b=1",
    // and an empty list gives "" without a "?".
    out.push_back(out.empty() ? '?' : '&');
    append_form(out, name);
    out.push_back('=');
    append_form(out, value);
  }
  return out;
}

}  // namespace zelto::relay
