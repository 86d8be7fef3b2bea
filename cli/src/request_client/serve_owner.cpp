/*
 * Finds which user owns the server end of a loopback connection by reading the kernel's IPv4 TCP
 * table. find_server_side_owner loads the whole table as text and server_side_owner scans it row
 * by row. Anything that cannot be read or parsed ends as nullopt, so a caller gets a uid only from
 * a complete match.
 */
#include "cli/src/request_client/serve_owner.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zelto::request_client {
namespace {

// 127.0.0.1 as the table writes it: the address in host byte order on a
// little-endian machine, in hex.
constexpr std::string_view loopback_hex = "0100007F";

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// "0100007F:1F90" names 127.0.0.1 and `port`.
bool names_loopback_port(std::string_view endpoint, std::uint16_t port) {
  const auto colon = endpoint.find(':');
  if (colon == std::string_view::npos || endpoint.substr(0, colon) != loopback_hex) return false;
  const auto hex = endpoint.substr(colon + 1);
  unsigned value = 0;
  // from_chars must consume the whole field, so an empty port or trailing characters do not match.
  // For example, 1F90 parses to 8080.
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  return error == std::errc{} && end == hex.data() + hex.size() && value == port;
}

}  // namespace

std::optional<uid_t> server_side_owner(std::string_view table, std::uint16_t server_port,
                                       std::uint16_t client_port) {
  // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
  std::size_t at = 0;
  while (at < table.size()) {
    auto end = table.find('\n', at);
    // The last row may lack a newline; at then becomes size + 1, which ends the loop.
    if (end == std::string_view::npos) end = table.size();
    const auto fields = fields_of(table.substr(at, end - at));
    at = end + 1;
    if (fields.size() < 8) continue;
    // Each end of a loopback connection has its own row, with the addresses swapped. Requiring the
    // server port as local and the client port as remote picks the server's row: for 8080 and
    // 50000 that is 0100007F:1F90 followed by 0100007F:C350.
    if (!names_loopback_port(fields[1], server_port) || !names_loopback_port(fields[2], client_port)) continue;
    uid_t uid = 0;
    const auto text = fields[7];
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (error != std::errc{} || last != text.data() + text.size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> find_server_side_owner(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream file("/proc/net/tcp");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return server_side_owner(text.str(), server_port, client_port);
}

}  // namespace zelto::request_client
