/*
 * Finds the user's global Git ignore file from the home and configuration folders.
 * global_git_ignore_file reads up to two configuration files, hands each text to ConfigScanner,
 * and turns the last core.excludesFile value into a path, or falls back to the default place. The
 * scanner makes one forward pass in which its methods share a position and the current section, so
 * each must leave the position just past what it consumed.
 */
#include "agent/src/files/git_user_ignore.hpp"

#include <cstdlib>

#include "agent/src/files/regular_file.hpp"
#include "base/src/text/ascii_case.hpp"

namespace zelto::tools {
namespace {

// An unset variable and an empty one both give none.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_key_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads Git's configuration syntax far enough to find one key.
class ConfigScanner {
 public:
  explicit ConfigScanner(std::string_view text) : text_(text) {}

  // Later settings replace earlier ones, as the scan runs to the end of the text. Section and key
  // names are lowercased before comparing, so "[Core] excludesFile" matches too.
  std::optional<std::string> last_excludes_file() {
    std::optional<std::string> found;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (is_blank(c) || c == '\n') {
        ++at_;
      } else if (c == '#' || c == ';') {
        skip_line();
      } else if (c == '[') {
        section_header();
      } else if (is_alpha(c)) {
        std::string key;
        while (at_ < text_.size() && is_key_char(text_[at_])) key += text::ascii_lower(text_[at_++]);
        while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
        // A key without "=" sets nothing, and the main loop goes on from the character after it.
        if (at_ < text_.size() && text_[at_] == '=') {
          ++at_;
          auto value = read_value();
          // A malformed value leaves the earlier finding in place.
          if (value && section_ == "core" && key == "excludesfile") found = std::move(*value);
        }
      } else {
        skip_line();
      }
    }
    return found;
  }

 private:
  void skip_line() {
    const std::size_t end = text_.find('\n', at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  // "[core]" gives "core"; a subsection ("[core \"x\"]", "[core.x]") gives
  // a name that is not "core".
  void section_header() {
    ++at_;
    std::string name;
    bool subsection = false;
    while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n') {
      const char c = text_[at_++];
      if (c == '"' || is_blank(c) || c == '.') subsection = true;
      // The character after a backslash is passed over, so an escaped quote or bracket can't end
      // the header.
      if (c == '\\' && at_ < text_.size()) ++at_;
      name += text::ascii_lower(c);
    }
    if (at_ < text_.size() && text_[at_] == ']') ++at_;
    section_ = subsection ? "" : name;
  }

  // A value up to the end of its line; none for a malformed one.
  std::optional<std::string> read_value() {
    std::string out;
    // Blanks are held back until another character proves they lie inside the value: "a  b  #
    // note" gives "a  b". A "\r" counts as blank, so CRLF line ends leave no trace.
    std::size_t pending_blanks = 0;
    bool quoted = false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\n') {
        if (quoted) return std::nullopt;
        return out;
      }
      // Inside quotes "#" and ";" are ordinary characters; outside they end the value.
      if (!quoted && (c == '#' || c == ';')) {
        skip_line();
        return out;
      }
      if (!quoted && is_blank(c)) {
        if (!out.empty()) ++pending_blanks;
        continue;
      }
      out.append(pending_blanks, ' ');
      pending_blanks = 0;
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\') {
        if (at_ >= text_.size()) return std::nullopt;
        const char escaped = text_[at_++];
        switch (escaped) {
          // Nothing is appended and the loop runs on, so the next line continues this value.
          case '\n': break;  // a continued line
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'b': out += '\b'; break;
          case '\\': case '"': out += escaped; break;
          default: return std::nullopt;
        }
      } else {
        out += c;
      }
    }
    if (quoted) return std::nullopt;
    return out;
  }

  // Only a view: the text must outlive the scanner.
  std::string_view text_;
  std::size_t at_ = 0;
  std::string section_;
};

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto text = read_regular_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

GitUserFolders GitUserFolders::from_environment() {
  return GitUserFolders{.home = variable("HOME"), .xdg_config_home = variable("XDG_CONFIG_HOME")};
}

std::optional<std::string> read_excludes_file_setting(std::string_view config_text) {
  return ConfigScanner(config_text).last_excludes_file();
}

std::optional<std::filesystem::path> global_git_ignore_file(const GitUserFolders& folders) {
  // Callers can fill GitUserFolders themselves, so an empty home is treated as none here as well.
  const auto home = folders.home && !folders.home->empty() ? folders.home : std::nullopt;
  std::optional<std::filesystem::path> git_folder;
  if (folders.xdg_config_home && !folders.xdg_config_home->empty()) {
    git_folder = std::filesystem::path(*folders.xdg_config_home) / "git";
  } else if (home) {
    git_folder = std::filesystem::path(*home) / ".config" / "git";
  }

  std::optional<std::string> setting;
  auto consider = [&setting](const std::filesystem::path& config) {
    if (auto text = read_file(config)) {
      if (auto value = read_excludes_file_setting(*text)) setting = std::move(value);
    }
  };
  // The order sets precedence: a value in the home folder's ".gitconfig" replaces one found here,
  // while a file that is unreadable or lacks the key changes nothing.
  if (git_folder) consider(*git_folder / "config");
  if (home) consider(std::filesystem::path(*home) / ".gitconfig");

  if (setting && !setting->empty()) {
    // With home "/home/u", "~/x" drops two characters and gives "/home/u/x"; a lone "~" drops one.
    // The slash must go too, since appending an absolute path would discard home. Without a home
    // the tilde stays as written.
    if (home && (*setting == "~" || setting->starts_with("~/"))) {
      return std::filesystem::path(*home) / std::string_view(*setting).substr(setting->size() > 1 ? 2 : 1);
    }
    return std::filesystem::path(*setting);
  }
  // The file's existence is not checked here; the directory walk reads a missing one as no rules.
  if (git_folder) return *git_folder / "ignore";
  return std::nullopt;
}

}  // namespace zelto::tools
