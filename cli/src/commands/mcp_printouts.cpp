/*
 * Turns the JSON replies about MCP servers into terminal text and into yes-or-no answers for the
 * exit status. Small readers fetch members and treat a missing or wrongly typed one as absent, so
 * the printers work on partial replies. The status and target texts are shared by the list and the
 * single-server view, and both build their main text as one string before writing it. The closing
 * predicates read the same members to decide what counts as a problem.
 */
#include "cli/src/commands/mcp_printouts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::commands {
namespace {

// These widths count characters, not bytes. The two caps limit how far a column is padded, while
// the target and description widths cut the text.
constexpr std::size_t state_width_cap = 40;
constexpr std::size_t target_width = 90;
constexpr std::size_t label_width = 9;
constexpr std::size_t tool_width_cap = 36;
constexpr std::size_t tool_description_width = 100;

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::optional<std::string> text_of(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  // Servers and their configs name these: a terminal must see no escape
  // sequence in them.
  return text::escape_unprintable(found->as_string());
}

std::optional<std::uint64_t> count_of(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found == nullptr || !found->is_integer()) return std::nullopt;
  return found->as_u64();
}

// Tells an explicit false from a missing member: a server without `enabled` counts as on, where
// !is_true would call it off.
bool is_false(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found != nullptr && found->is_bool() && !found->as_bool();
}

bool is_true(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found != nullptr && found->is_bool() && found->as_bool();
}

// The shared null lives for the whole program, so the returned reference stays valid when the
// member is missing. Lookups on it find nothing, which lets callers chain them without a check.
const json::Value& object_or_null(const json::Value& value, std::string_view key) {
  static const json::Value null_value;
  const json::Value* found = member(value, key);
  return found != nullptr && found->is_object() ? *found : null_value;
}

std::optional<std::string> state_of(const json::Value& server) { return text_of(object_or_null(server, "status"), "state"); }
std::optional<std::string> detail_of(const json::Value& server) { return text_of(object_or_null(server, "status"), "detail"); }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts UTF-8 characters by skipping continuation bytes, so "é" with its two bytes counts as one.
// Wide characters count as one as well.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// Cuts just before the first byte of the character past the limit, so none is split. With limit 2,
// "héllo" stops at byte 3 and gives "hé", which is three bytes.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == limit) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

// Only adds blanks and never cuts: text longer than the width comes back whole and pushes the rest
// of its row to the right.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t length = char_count(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

std::string plural(std::uint64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// Values start in column 13, after two blanks, nine for the label and one more. An empty label
// keeps that column, which lines a hint up under the value above it.
std::string labelled(std::string_view label, std::string_view value) {
  return "  " + padded(label, label_width) + " " + std::string(value) + "\n";
}

// The size comparison catches white space at either end: " a" splits into one word, but that word
// is shorter than the input. An empty word is not plain, so it is shown as a pair of quotes.
bool plain_word(std::string_view word) {
  if (word.empty() || word.find_first_of("\"'") != std::string_view::npos) return false;
  const auto words = text::split_unicode_white_space(word);
  return words.size() == 1 && words.front().size() == word.size();
}

// Puts a backslash before double quotes only, for reading and not for pasting into a shell: the
// word a "b" is shown as "a \"b\"".
std::string shown_word(std::string_view word) {
  if (plain_word(word)) return std::string(word);
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}


}  // namespace

// The first match wins: a problem hides everything else, and "off" hides any state. A server with
// neither and no state gives an empty text.
std::string server_status_text(const json::Value& server) {
  if (auto problem = text_of(server, "problem")) return "✘ " + *problem;
  if (is_false(server, "enabled")) return "– off";
  const std::optional<std::string> state = state_of(server);
  if (!state) return "";
  if (*state == "ready") {
    // A ready server without a tool count has not been connected yet, so it gets the neutral mark;
    // a count of zero still reads "✔ 0 tools".
    if (auto tools = count_of(server, "tool_count")) return "✔ " + plural(*tools, "tool");
    return "· not connected yet";
  }
  if (*state == "needs_auth") return "! needs a sign-in";
  if (*state == "connecting") return "… " + detail_of(server).value_or("connecting");
  return "✘ " + detail_of(server).value_or("error");
}

std::string server_target_text(const json::Value& server) {
  const json::Value& config = object_or_null(server, "config");
  if (auto url = text_of(config, "url")) return *url;
  // An entry with neither a URL nor a command shows as a pair of quotes here.
  std::string out = shown_word(text_of(config, "command").value_or(""));
  if (const json::Value* args = member(config, "args"); args != nullptr && args->is_array()) {
    for (const json::Value& arg : args->as_array()) {
      if (!arg.is_string()) continue;
      out += ' ';
      out += shown_word(arg.as_string());
    }
  }
  return out;
}

// Looks for the secret words anywhere in the lowered key, so `API_KEY` and `Authorization` both
// match.
std::string mask_secret_value(std::string_view key, std::string_view value) {
  static constexpr std::array<std::string_view, 6> secret_words = {"key", "token", "secret", "password", "auth",
                                                                   "credential"};
  const std::string lower = text::ascii_lowered(key);
  const bool secret = std::any_of(secret_words.begin(), secret_words.end(),
                                  [&](std::string_view word) { return lower.find(word) != std::string::npos; });
  const std::size_t length = char_count(value);
  // A value containing `${` is shown whole. So is one under nine characters; from nine on, the
  // four characters left visible are fewer than half.
  if (!secret || length < 9 || value.find("${") != std::string_view::npos) return std::string(value);
  // Walks over all but the last four characters, counting first bytes only. For "abcdefghi" skip
  // starts at 5, the loop stops at index 5, and the result is "••••fghi".
  std::size_t skip = length - 4;
  std::size_t at = 0;
  for (; at < value.size(); ++at) {
    if (is_continuation(value[at])) continue;
    if (skip == 0) break;
    --skip;
  }
  return "••••" + std::string(value.substr(at));
}

void print_mcp_list(const json::Value& reply, const WriteText& out) {
  const std::string path = text_of(reply, "path").value_or("mcp.json");
  // A reply can carry an error and servers together, so the error goes out first and the list
  // still follows.
  if (auto error = text_of(reply, "error")) out("✘ " + *error + "\n\n");
  const json::Value* servers = member(reply, "servers");
  if (servers == nullptr || !servers->is_array() || servers->as_array().empty()) {
    out("No MCP servers in " + path + " yet. Add one with `zelto mcp add <name> <command or URL>`.\n");
    return;
  }
  std::size_t name_width = 0;
  std::size_t state_width = 0;
  for (const json::Value& server : servers->as_array()) {
    if (auto name = text_of(server, "name")) name_width = std::max(name_width, char_count(*name));
    state_width = std::max(state_width, char_count(server_status_text(server)));
  }
  // Without the cap, one long error detail would push the targets of all rows far to the right;
  // with it, only the rows with a longer status move.
  state_width = std::min(state_width, state_width_cap);
  std::string text = path + "\n\n";
  for (const json::Value& server : servers->as_array()) {
    text += "  " + padded(text_of(server, "name").value_or(""), name_width) + "  " +
            padded(server_status_text(server), state_width) + "  " +
            first_chars(server_target_text(server), target_width) + "\n";
  }
  out(text);
}

void print_mcp_server(const json::Value& server, const WriteText& out) {
  const std::string name = text_of(server, "name").value_or("");
  std::string text = name + "\n";
  const json::Value& config = object_or_null(server, "config");
  // Prints one line per member of an object in the config and nothing when there is none. A value
  // that is not a string appears as empty.
  const auto each_pair = [&](std::string_view key, std::string_view label, std::string_view separator) {
    const json::Value& pairs = object_or_null(config, key);
    if (!pairs.is_object()) return;
    for (const auto& [pair_key, value] : pairs.as_object()) {
      const std::string shown = mask_secret_value(pair_key, value.is_string() ? value.as_string() : "");
      text += labelled(label, pair_key + std::string(separator) + shown);
    }
  };
  // The URL decides the kind of server: a remote one shows its headers, a command server its
  // environment and folder.
  if (auto url = text_of(config, "url")) {
    text += labelled("URL", *url);
    each_pair("headers", "Header", ": ");
  } else {
    text += labelled("Command", server_target_text(server));
    each_pair("env", "Env", "=");
    if (auto folder = text_of(config, "cwd")) text += labelled("Folder", *folder);
  }
  if (auto about = text_of(config, "description")) text += labelled("About", *about);
  if (auto timeout = count_of(config, "timeout")) {
    // A number under 1000 is taken as seconds and a larger one as milliseconds, rounded up: 30
    // shows as 30 s, 1000 as 1 s, and 2500 as 2 + 1 = 3 s.
    const std::uint64_t seconds = *timeout < 1000 ? *timeout : *timeout / 1000 + (*timeout % 1000 != 0 ? 1 : 0);
    text += labelled("Timeout", std::to_string(seconds) + " s without an answer or progress");
  }
  text += labelled("State", server_status_text(server));
  // An empty optional never equals a text, so a server without a state gets no hint.
  if (state_of(server) == "needs_auth") text += labelled("", "Run `zelto mcp sign-in " + name + "`.");
  const json::Value* tools = member(server, "tools");
  if (tools != nullptr && tools->is_array() && !tools->as_array().empty()) {
    std::size_t width = 0;
    for (const json::Value& tool : tools->as_array())
      if (auto tool_name = text_of(tool, "name")) width = std::max(width, char_count(*tool_name));
    // A tool name past the cap is still shown whole; only its own row loses the alignment.
    width = std::min(width, tool_width_cap);
    text += "  Tools\n";
    for (const json::Value& tool : tools->as_array()) {
      text += "    " + padded(text_of(tool, "name").value_or(""), width) + "  " +
              first_chars(text_of(tool, "description").value_or(""), tool_description_width) +
              (is_true(tool, "hidden") ? " (hidden from bots)" : "") + "\n";
    }
  }
  out(text);
}

std::string server_outcome_line(const json::Value& server) {
  const std::string name = text_of(server, "name").value_or("The server");
  const std::optional<std::string> state = state_of(server);
  // Without a state there is no connection attempt to report, so the line gives the problem, or
  // says that the server is off.
  if (!state) {
    if (auto problem = text_of(server, "problem")) return "✘ " + *problem;
    return name + " is off.";
  }
  if (*state == "ready") {
    if (auto tools = count_of(server, "tool_count")) return "✔ " + name + " is ready with " + plural(*tools, "tool") + ".";
    return "✔ " + name + " is ready.";
  }
  if (*state == "needs_auth") {
    return "! " + name + " needs a sign-in: run `zelto mcp sign-in " + name +
           "`, or sign in from Settings › Plugins in the app.";
  }
  return "✘ " + name + " did not connect: " + detail_of(server).value_or("unknown error");
}

// A server that is off is never a problem, even if its entry has one. Waiting for a sign-in or for
// setup counts here, so `list` reports failure for it.
bool has_server_problem(const json::Value& server) {
  if (is_false(server, "enabled")) return false;
  if (text_of(server, "problem")) return true;
  const std::optional<std::string> state = state_of(server);
  return state == "error" || state == "needs_auth" || state == "needs_setup";
}

// Narrower than has_server_problem: a server that only needs a sign-in does not count, so adding
// one still ends with success.
bool did_not_connect(const json::Value& server) {
  if (is_false(server, "enabled")) return false;
  return text_of(server, "problem") || state_of(server) == "error";
}

// An error of the reply itself counts even when no server is listed; an empty list without an
// error is no problem.
bool mcp_list_has_problem(const json::Value& reply) {
  if (text_of(reply, "error")) return true;
  const json::Value* servers = member(reply, "servers");
  if (servers == nullptr || !servers->is_array()) return false;
  return std::any_of(servers->as_array().begin(), servers->as_array().end(),
                     [](const json::Value& server) { return has_server_problem(server); });
}

}  // namespace zelto::commands
