// MCP servers found elsewhere: the configuration files of six well-known
// MCP hosts on this computer, and JSON the user pastes, whatever its
// wrapping. Every server found is normalized as an mcp.json entry; one that
// does not normalize comes with its message, so the caller can show or
// skip it while keeping the others.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp_json/ordered_json.hpp"

namespace zelto::mcp_json {

// Another application's file or a paste larger than this is not read.
inline constexpr std::size_t max_import_bytes = 8u << 20;

struct ImportCandidate {
  std::string application;
  std::filesystem::path path;

  friend bool operator==(const ImportCandidate&, const ImportCandidate&) = default;
};

struct FoundServer {
  std::optional<std::string> name;  // none for a lone pasted server
  Result<OrderedJson> entry;        // normalized, or its message
};

// Where the applications keep their files on this system: home is $HOME
// (else the passwd entry), app data $XDG_CONFIG_HOME when absolute, else
// home/.config.
struct ImportFolders {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> app_data;
};
ImportFolders this_users_import_folders();

// The applications' files that exist as regular files, in a fixed order.
std::vector<ImportCandidate> import_candidates(const ImportFolders& folders);

// "//" and "/* */" comments dropped outside strings (a line comment's line
// feed kept), then commas before "}" or "]" dropped; a comma followed only
// by white space to the end is kept.
std::string strip_json_comments(std::string_view text);
// An object with a "command", "url", "serverUrl" or "httpUrl" member.
bool looks_like_server(const OrderedJson& value);

// An application's file: "Not valid JSON: {}"; no container gives none.
Result<std::vector<FoundServer>> read_import_file(std::string_view text);
// The candidate's file read (at most max_import_bytes, a regular file
// only) and passed to read_import_file; "Cannot read {path}: {reason}".
Result<std::vector<FoundServer>> read_import_candidate(const ImportCandidate& candidate);
Result<std::vector<FoundServer>> read_pasted_servers(std::string_view text);
// {"servers": [{name, config, problem}]}, or the paste's message.
Result<json::Value> parse_pasted_mcp_json(std::string_view text);

}  // namespace zelto::mcp_json
