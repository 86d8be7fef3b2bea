/*
 * Finds a socket's owner by asking socket diagnostics and, only when that fails, by scanning the
 * text of the procfs tables. For a scan both endpoints are brought once into a 16-byte address and
 * a port, and each line's hex columns are decoded into the same form, so a row matches by plain
 * equality. A line that cannot be read counts as no match and the scan goes on.
 */
#include "base/src/net/tcp_socket_owner.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "base/src/net/tcp_socket_diag.hpp"

namespace zelto::net {
namespace {

using Address = std::array<unsigned char, 16>;

constexpr std::string_view time_wait_state = "06";

// Address bytes stand in network order and the port as a plain number, whichever side they came
// from.
struct TableEndpoint {
  Address address{};
  std::uint16_t port = 0;
  friend bool operator==(const TableEndpoint&, const TableEndpoint&) = default;
};

// IPv4 addresses compare in their IPv4-mapped IPv6 form, as a dual-stack
// socket's row shows them.
TableEndpoint table_form(const TcpEndpoint& endpoint) {
  const auto address = endpoint.address();
  const auto v6 = address.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                                  : address.to_v6();
  return {v6.to_bytes(), endpoint.port()};
}

template <class Number>
std::optional<Number> hex_number(std::string_view text) {
  // The whole text must be digits that fit Number: empty text, a trailing character or "10000" for
  // a 16-bit port gives nullopt.
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The table writes each 32-bit word of an address as the number the
// word's bytes make in this machine's byte order.
bool put_word(std::string_view hex, unsigned char* bytes) {
  const auto word = hex_number<std::uint32_t>(hex);
  if (!word) return false;
  for (int i = 0; i < 4; ++i) {
    // On a little-endian machine "0100007F" has 7F as its lowest byte, which goes first: 7F 00 00
    // 01, or 127.0.0.1.
    const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (3 - i);
    bytes[i] = static_cast<unsigned char>(*word >> shift);
  }
  return true;
}

// "0100007F:1F90" (net/tcp) or 32 hex digits, ":" and the port (net/tcp6).
std::optional<TableEndpoint> read_endpoint(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = text.substr(0, colon);
  const auto port = hex_number<std::uint16_t>(text.substr(colon + 1));
  if (!port || (hex.size() != 8 && hex.size() != 32)) return std::nullopt;
  TableEndpoint endpoint;
  endpoint.port = *port;
  if (hex.size() == 8) {
    // Bytes 0 to 9 are already zero, so this completes the mapped prefix that table_form produces.
    endpoint.address[10] = endpoint.address[11] = 0xFF;
    if (!put_word(hex, &endpoint.address[12])) return std::nullopt;
    return endpoint;
  }
  // Each word is reordered by itself, not the 16 bytes as a whole: ::1 ends in "01000000" on a
  // little-endian machine.
  for (std::size_t word = 0; word < 4; ++word) {
    if (!put_word(hex.substr(word * 8, 8), &endpoint.address[word * 4])) return std::nullopt;
  }
  return endpoint;
}

// The whitespace-separated fields of one line, read one after another.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  std::optional<std::string_view> next() {
    const std::size_t start = rest_.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    rest_.remove_prefix(start);
    const std::size_t end = std::min(rest_.find_first_of(" \t"), rest_.size());
    const std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return field;
  }

 private:
  std::string_view rest_;
};

// Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when
// retrnsmt uid ...
std::optional<uid_t> row_owner(std::string_view line, const TableEndpoint& local, const TableEndpoint& remote) {
  Fields fields(line);
  if (!fields.next()) return std::nullopt;
  const auto own = fields.next();
  const auto peer = fields.next();
  if (!own || !peer) return std::nullopt;
  // An unreadable column gives nullopt, which equals no endpoint; the table's heading line drops
  // out here.
  if (read_endpoint(*own) != local || read_endpoint(*peer) != remote) return std::nullopt;
  // A socket in TIME_WAIT is the kernel's alone; its row names uid 0.
  const auto state = fields.next();
  if (!state || *state == time_wait_state) return std::nullopt;
  std::optional<std::string_view> uid_text;
  // Passes over the queues, the timer and retrnsmt and keeps the fourth field, uid; a line that
  // ends early leaves nullopt.
  for (int skip = 0; skip < 4; ++skip) uid_text = fields.next();
  if (!uid_text) return std::nullopt;
  uid_t uid = 0;
  const auto [end, error] = std::from_chars(uid_text->data(), uid_text->data() + uid_text->size(), uid);
  if (error != std::errc{} || end != uid_text->data() + uid_text->size()) return std::nullopt;
  return uid;
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<uid_t> tcp_socket_owner_in_table(std::string_view table, const TcpEndpoint& local,
                                               const TcpEndpoint& remote) {
  const TableEndpoint own = table_form(local);
  const TableEndpoint peer = table_form(remote);
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    if (auto owner = row_owner(table.substr(0, end), own, peer)) return owner;
    // Steps over the newline too; the min covers a last line without one, where end + 1 would pass
    // the end of the view.
    table.remove_prefix(std::min(end + 1, table.size()));
  }
  return std::nullopt;
}

std::optional<uid_t> find_tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote) {
  // An answer that names no owner is final as well: the tables are read only after an error.
  if (auto asked = ask_tcp_socket_diag(local, remote)) return *asked;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (const auto table = read_file(path)) {
      if (auto owner = tcp_socket_owner_in_table(*table, local, remote)) return owner;
    }
  }
  return std::nullopt;
}

}  // namespace zelto::net
