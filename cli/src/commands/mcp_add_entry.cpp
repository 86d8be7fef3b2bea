/*
 * Turns the parsed flags and trailing words of an MCP server entry into its JSON object, or into a
 * message that says what to change. The first word decides between a local command and a remote
 * URL unless a transport is named. For a URL, the words behind it are read as further options and
 * removed, so that only the URL is left when the entry is built. Optional keys are written only
 * when they hold something, and a flag that belongs to the other kind of server is refused, not
 * ignored.
 */
#include "cli/src/commands/mcp_add_entry.hpp"

#include <cstdio>
#include <limits>
#include <utility>

#include "base/src/text/white_space.hpp"

namespace zelto::commands {
namespace {

constexpr std::string_view no_target_text = "Give the command to run, or the server's URL, after the name.";
constexpr std::string_view timeout_text = "--timeout is a number of seconds.";
constexpr std::string_view transport_text = "--transport is stdio or http.";
constexpr std::string_view header_on_command_text =
    "-H sets a remote server's headers. A command takes its environment: -e KEY=value.";
constexpr std::string_view env_on_remote_text =
    "-e sets a command's environment. A remote server takes headers: -H \"Name: value\".";

bool is_url(std::string_view word) { return word.starts_with("http://") || word.starts_with("https://"); }

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode(text)); }

Result<std::uint64_t> read_timeout(std::string_view value) {
  // One plus sign is allowed, so "+30" reads as 30, while "+" alone and "++30" fail.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return fail(std::string(timeout_text));
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return fail(std::string(timeout_text));
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. The largest value is
    // 18446744073709551615: after 1844674407370955161 a final 5 still fits and a final 6 is
    // refused.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail(std::string(timeout_text));
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

// Starts with the flags already parsed by the caller. Flags found after the URL append to `env`
// and `header` but replace the single-valued fields.
struct AddOptions {
  std::optional<std::string> transport;
  std::vector<std::string> env;
  std::vector<std::string> header;
  std::optional<std::string> description;
  std::optional<std::uint64_t> timeout;
};

// The words after a URL, read as options.
Status read_options_after_url(std::vector<std::string>& target, AddOptions& options) {
  for (std::size_t i = 1; i < target.size(); ++i) {
    const std::string& word = target[i];
    std::string name;
    std::optional<std::string> value;
    const std::size_t equals = word.find('=');
    // Only long flags split, and at the first "=": "--env=A=b" gives the name "--env" and the
    // value "A=b". "-e=A" stays whole and is rejected as unknown.
    if (word.starts_with("--") && equals != std::string::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
    } else {
      name = word;
    }
    const bool known = name == "-H" || name == "--header" || name == "-e" || name == "--env" || name == "-t" ||
                       name == "--transport" || name == "--timeout" || name == "--description";
    if (!known) {
      return fail("A remote server is one URL, and " + quoted_literal(name) +
                  " follows it. Flags go before or after the URL; a command's arguments follow the command.");
    }
    if (!value) {
      if (i + 1 == target.size()) return fail(name + " needs a value.");
      // The next word is taken whatever it looks like: after "--description", the word "--timeout"
      // becomes the description.
      value = target[++i];
    }
    if (name == "-H" || name == "--header") {
      options.header.push_back(std::move(*value));
    } else if (name == "-e" || name == "--env") {
      options.env.push_back(std::move(*value));
    } else if (name == "-t" || name == "--transport") {
      options.transport = std::move(*value);
    } else if (name == "--timeout") {
      options.timeout = ZELTO_TRY(read_timeout(*value));
    } else {
      options.description = std::move(*value);
    }
  }
  // Leaves just the URL; otherwise the consumed flags would be counted as extra words when the
  // entry is built.
  target.resize(1);
  return ok_status();
}

Result<json::Object> split_pairs(const std::vector<std::string>& entries, char separator, bool trim_value,
                                 std::string_view what) {
  json::Object pairs;
  for (const std::string& entry : entries) {
    // Splits at the first separator, so "TOKEN=a=b" keeps "a=b" as its value and "Host: a:80"
    // keeps "a:80". The name is trimmed in both cases, the value only for headers, because spaces
    // in an environment value may matter.
    const std::size_t at = entry.find(separator);
    if (at == std::string::npos) return fail(std::string(what) + quoted_literal(entry) + ".");
    const std::string_view value = std::string_view(entry).substr(at + 1);
    pairs.set(trimmed(std::string_view(entry).substr(0, at)), json::Value(trim_value ? trimmed(value) : std::string(value)));
  }
  return pairs;
}

}  // namespace

std::string quoted_literal(std::string_view word) {
  std::string out = "\"";
  // Unsigned matters: as negative chars, the bytes of UTF-8 letters would fall below 0x20 and be
  // escaped. This way they pass through unchanged.
  for (unsigned char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Result<json::Value> build_mcp_add_entry(std::optional<std::string> transport, std::vector<std::string> env,
                                        std::vector<std::string> header, std::optional<std::string> description,
                                        std::optional<std::uint64_t> timeout, std::vector<std::string> target) {
  if (target.empty()) return fail(std::string(no_target_text));
  AddOptions options{std::move(transport), std::move(env), std::move(header), std::move(description), timeout};
  const bool first_is_url = is_url(target.front());
  // With an explicit stdio transport, a URL is a command like any other and the words after it are
  // its arguments, so they are left alone. An unset transport also compares unequal to "stdio".
  if (first_is_url && options.transport != "stdio") ZELTO_TRY_STATUS(read_options_after_url(target, options));

  bool remote = first_is_url;
  // Looked at after the trailing options are read, so a transport given behind the URL overrides
  // the guess too.
  if (options.transport) {
    if (*options.transport == "stdio") {
      remote = false;
    } else if (*options.transport == "http") {
      remote = true;
    } else {
      return fail(std::string(transport_text));
    }
  }

  json::Object entry;
  if (!remote) {
    if (!options.header.empty()) return fail(std::string(header_on_command_text));
    entry.set("command", json::Value(target.front()));
    if (target.size() > 1) {
      json::Array args;
      for (std::size_t i = 1; i < target.size(); ++i) args.push_back(json::Value(target[i]));
      entry.set("args", json::Value(std::move(args)));
    }
    json::Object variables = ZELTO_TRY(split_pairs(options.env, '=', false, "An environment variable is KEY=value, not "));
    if (!variables.empty()) entry.set("env", json::Value(std::move(variables)));
  } else {
    // Reached with extra words only when http was asked for and the first word is not a URL, since
    // a URL's trailing words were consumed above.
    if (target.size() > 1) {
      return fail("A remote server is one URL; " + std::to_string(target.size() - 1) + " more words follow it.");
    }
    if (!options.env.empty()) return fail(std::string(env_on_remote_text));
    entry.set("type", json::Value("http"));
    entry.set("url", json::Value(target.front()));
    json::Object headers = ZELTO_TRY(split_pairs(options.header, ':', true, "A header is \"Name: value\", not "));
    if (!headers.empty()) entry.set("headers", json::Value(std::move(headers)));
  }
  if (options.description) {
    std::string about = trimmed(*options.description);
    if (!about.empty()) entry.set("description", json::Value(std::move(about)));
  }
  // Zero is treated like no timeout: the key is left out.
  if (options.timeout && *options.timeout != 0) {
    const std::uint64_t seconds = *options.timeout;
    if (seconds >= 1000 && seconds > std::numeric_limits<std::uint64_t>::max() / 1000) {
      return fail(std::string(timeout_text));
    }
    // 999 is stored as 999 and 1000 as 1000000. The check above keeps the multiplication from
    // overflowing.
    entry.set("timeout", json::Value(seconds < 1000 ? seconds : seconds * 1000));
  }
  return json::Value(std::move(entry));
}

}  // namespace zelto::commands
