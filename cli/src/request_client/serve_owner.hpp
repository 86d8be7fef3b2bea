// Whose listener a loopback connection reached. A one-shot request may carry
// an API key, so it goes only to a serve of this process's own user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace zelto::request_client {

// The owner uid of the server side of the IPv4 loopback connection from
// `client_port` to `server_port`, or nullopt when the table has no such row.
// `table` is the text of the kernel's TCP socket table (procfs net/tcp).
std::optional<uid_t> server_side_owner(std::string_view table, std::uint16_t server_port,
                                       std::uint16_t client_port);

// Reads /proc/net/tcp for server_side_owner; nullopt when it cannot be read.
std::optional<uid_t> find_server_side_owner(std::uint16_t server_port, std::uint16_t client_port);

// The lookup the client uses: (server port, client port) -> owner uid.
using OwnerLookup = std::function<std::optional<uid_t>(std::uint16_t, std::uint16_t)>;

}  // namespace zelto::request_client
