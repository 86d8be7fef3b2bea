/*
 * Finds MCP servers in other applications' settings files and in pasted JSON. import_candidates
 * lists the files that exist under the folders from this_users_import_folders, and
 * read_import_candidate reads one of them. Files and pastes both pass through strip_json_comments
 * and the parser, and each server found goes through normalize_server_entry. A server that does
 * not normalize stays in the list with its error, while text that does not parse fails as a whole.
 * parse_pasted_mcp_json also tries to build settings, to report problems that normalizing alone
 * does not show.
 */
#include "runner/src/plugins/mcp_json/server_imports.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/mcp_json/bounded_file.hpp"
#include "runner/src/plugins/mcp_json/server_entry_keys.hpp"
#include "runner/src/plugins/mcp_json/server_settings.hpp"

namespace zelto::mcp_json {
namespace {

// The order is the priority: the first key whose object holds something like a server is used, and
// the others are not looked at.
constexpr std::string_view container_keys[] = {"mcpServers", "servers", "context_servers", "mcp"};

// stat follows symbolic links, so a link to a regular file counts.
bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Copies a string literal that starts at text[i] (a double quote); returns
// the index past it.
std::size_t copy_string(std::string_view text, std::size_t i, std::string& out) {
  out += text[i++];
  while (i < text.size()) {
    const char c = text[i++];
    out += c;
    // The character after a backslash is copied unseen, so the escaped quote in "a\"b" does not
    // end the literal. A literal that is never closed runs to the end of the text.
    if (c == '\\' && i < text.size()) {
      out += text[i++];
    } else if (c == '"') {
      break;
    }
  }
  return i;
}

// Copies the text, string literals as they are; every other character goes
// through `outside`, which appends what it keeps and returns the index past
// what it consumed.
template <class Outside>
std::string walk_outside_strings(std::string_view text, Outside outside) {
  // The loop ends only because copy_string and `outside` always return an index past the one they
  // were given.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) i = text[i] == '"' ? copy_string(text, i, out) : outside(i, out);
  return out;
}

std::string strip_comments(std::string_view text) {
  return walk_outside_strings(text, [text](std::size_t i, std::string& out) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t end = text.find('\n', i);
      return end == std::string_view::npos ? text.size() : end;
    }
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      return end == std::string_view::npos ? text.size() : end + 2;
    }
    out += text[i];
    return i + 1;
  });
}

std::string strip_trailing_commas(std::string_view text) {
  return walk_outside_strings(text, [text](std::size_t i, std::string& out) {
    if (text[i] == ',') {
      std::size_t next = i + 1;
      while (next < text.size() && is_white(text[next])) ++next;
      // Only the comma is dropped, and only when a bracket comes next: "[1, ]" becomes "[1 ]", but
      // "[1,,]" becomes "[1,]", as the first comma is followed by another.
      if (next < text.size() && (text[next] == '}' || text[next] == ']')) return i + 1;
    }
    out += text[i];
    return i + 1;
  });
}

// Members that do not look like servers are included too, each with its own result or message.
std::vector<FoundServer> servers_of(const OrderedJson& container) {
  std::vector<FoundServer> servers;
  servers.reserve(container.members().size());
  for (const OrderedMember& member : container.members()) {
    servers.push_back({member.name, normalize_server_entry(member.value)});
  }
  return servers;
}

// One member that looks like a server is enough, and then the whole container is returned. An
// empty container is passed over like a missing one.
std::optional<std::vector<FoundServer>> choose_container(const OrderedJson& top) {
  for (const std::string_view key : container_keys) {
    const OrderedJson* container = top.find(key);
    if (container == nullptr || !container->is_object()) continue;
    for (const OrderedMember& member : container->members()) {
      if (looks_like_server(member.value)) return servers_of(*container);
    }
  }
  return std::nullopt;
}

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode(text)); }

}  // namespace

ImportFolders this_users_import_folders() {
  ImportFolders folders;
  // An empty HOME counts as unset. If the passwd entry gives no folder either, home stays none and
  // import_candidates finds nothing.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folders.home = home;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    folders.home = entry->pw_dir;
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    folders.app_data = config;
  } else if (folders.home) {
    folders.app_data = *folders.home / ".config";
  }
  return folders;
}

std::vector<ImportCandidate> import_candidates(const ImportFolders& folders) {
  std::vector<ImportCandidate> found;
  if (!folders.home) return found;
  const std::filesystem::path& home = *folders.home;
  const std::filesystem::path app_data = folders.app_data.value_or(home / ".config");
  const ImportCandidate all[] = {
      {"Claude Desktop", app_data / "Claude" / "claude_desktop_config.json"},
      {"Claude Code", home / ".claude.json"},
      {"Cursor", home / ".cursor" / "mcp.json"},
      {"Windsurf", home / ".codeium" / "windsurf" / "mcp_config.json"},
      {"VS Code", app_data / "Code" / "User" / "mcp.json"},
      {"Gemini CLI", home / ".gemini" / "settings.json"},
  };
  for (const ImportCandidate& candidate : all) {
    if (names_regular_file(candidate.path)) found.push_back(candidate);
  }
  return found;
}

std::string strip_json_comments(std::string_view text) { return strip_trailing_commas(strip_comments(text)); }

// Only the key's presence counts, not its value: {"command": 5} passes here and gets its message
// from normalize_server_entry.
bool looks_like_server(const OrderedJson& value) {
  if (!value.is_object() || value.members().empty()) return false;
  for (const std::string_view key : {"command", "url", "serverUrl", "httpUrl"}) {
    if (value.find(key) != nullptr) return true;
  }
  return false;
}

Result<std::vector<FoundServer>> read_import_file(std::string_view text) {
  if (text.size() > max_import_bytes) return fail("Not valid JSON: the text is larger than 8 MiB");
  Result<OrderedJson> top = parse_ordered_json(strip_json_comments(text));
  if (!top) return fail("Not valid JSON: " + top.error().message());
  // Valid JSON of another kind means no servers here, whereas read_pasted_servers reports it as an
  // error.
  if (!top->is_object()) return std::vector<FoundServer>();
  return choose_container(*top).value_or(std::vector<FoundServer>());
}

Result<std::vector<FoundServer>> read_import_candidate(const ImportCandidate& candidate) {
  Result<std::optional<std::string>> text = read_bounded_file(candidate.path, max_import_bytes);
  if (!text) return fail("Cannot read " + candidate.path.string() + ": " + text.error().message());
  // A file listed by import_candidates may be gone by the time it is read, so absence has its own
  // message.
  if (!text->has_value()) return fail("Cannot read " + candidate.path.string() + ": it is not there");
  return read_import_file(**text);
}

Result<std::vector<FoundServer>> read_pasted_servers(std::string_view text) {
  if (text.size() > max_import_bytes) return fail("Not valid JSON: the text is larger than 8 MiB");
  const std::string stripped = strip_json_comments(text::trim_unicode(text));
  // Checked after stripping, so a paste of nothing but comments gets this message too.
  if (text::trim_unicode(stripped).empty()) return fail("Paste a server's JSON.");
  Result<OrderedJson> top = parse_ordered_json(stripped);
  if (!top) {
    // Second try, for members copied without their outer braces: "fs": {"command": "npx"}, loses
    // its last comma and is parsed as {"fs": {"command": "npx"}}.
    std::string braced = trimmed(stripped);
    while (!braced.empty() && braced.back() == ',') braced.pop_back();
    Result<OrderedJson> member = parse_ordered_json("{" + braced + "}");
    // The first parse's message is used, as it is about the text without the added braces.
    if (!member) return fail("Not valid JSON: " + top.error().message());
    top = std::move(member);
  }
  if (!top->is_object()) return fail("Not a server's JSON: expected an object.");
  // Comes before the search for a container, so an object with its own command or url is one
  // nameless server, whatever else it holds.
  if (looks_like_server(*top)) {
    std::vector<FoundServer> lone;
    lone.push_back({std::nullopt, normalize_server_entry(*top)});
    return lone;
  }
  if (std::optional<std::vector<FoundServer>> servers = choose_container(*top)) return std::move(*servers);
  // With no container, the object itself is read as names and servers. Every member must then look
  // like a server, where choose_container asks for just one; an empty object passes and gives an
  // empty list.
  for (const OrderedMember& member : top->members()) {
    if (!looks_like_server(member.value)) {
      return fail("No MCP servers in that JSON: expected mcpServers, a server's command, or its url.");
    }
  }
  return servers_of(*top);
}

Result<json::Value> parse_pasted_mcp_json(std::string_view text) {
  std::vector<FoundServer> found = ZELTO_TRY(read_pasted_servers(text));
  json::Array views;
  views.reserve(found.size());
  for (const FoundServer& server : found) {
    json::Value config;
    json::Value problem;
    if (!server.entry) {
      problem = server.entry.error().message();
    } else {
      // Set before the settings are tried, so a server that normalizes but yields no settings
      // comes with both its config and its problem.
      config = ordered_to_value(*server.entry);
      if (Result<McpServerSettings> settings = build_server_settings(*server.entry); !settings) {
        problem = settings.error().message();
      }
    }
    views.push_back(json::Object{
        {"config", std::move(config)},
        {"name", server.name ? json::Value(*server.name) : json::Value()},
        {"problem", std::move(problem)},
    });
  }
  return json::Value(json::Object{{"servers", std::move(views)}});
}

}  // namespace zelto::mcp_json
