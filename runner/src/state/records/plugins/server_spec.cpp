/*
 * Works out how long a call of a server's tool may take, and converts server specs to and from
 * JSON by the header's tagged field tables.
 */
#include "runner/src/state/records/plugins/server_spec.hpp"

#include <algorithm>

namespace zelto::plugins {
namespace {

constexpr std::chrono::seconds default_tool_call_time{600};

}  // namespace

std::chrono::seconds server_timeout_seconds(const ServerSpec& server) {
  // The generic lambda serves both kinds of server because each has a `timeout` of the same type;
  // std::visit needs one common return type.
  const std::optional<std::uint64_t> timeout =
      std::visit([](const auto& variant) { return variant.timeout; }, server);
  if (!timeout || *timeout == 0) return default_tool_call_time;
  // A count past what a duration holds means "no limit worth keeping".
  constexpr auto largest = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
  // Clamping comes before the cast to the signed count: 90 stays 90 seconds, while the largest
  // 64-bit value becomes the longest duration instead of a negative one.
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(*timeout, largest)));
}

std::string server_spec_json(const ServerSpec& server) { return json::to_json(server); }

json::Value server_spec_to_value(const ServerSpec& server) { return json::to_value(server); }

Result<ServerSpec> read_server_spec_json(std::string_view text) { return json::from_json<ServerSpec>(text); }

Result<ServerSpec> server_spec_from_value(const json::Value& value) { return json::from_value<ServerSpec>(value); }

}  // namespace zelto::plugins
