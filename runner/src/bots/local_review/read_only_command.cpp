/*
 * Decides from a command's text, and from where its paths lead, whether it may run without asking.
 * is_read_only_command first puts each segment through the tests that need only text, then lists
 * the secret folders, tests the paths in each word from the folders the command can reach, and
 * looks at git configuration last. Each stage can only refuse, so an unreadable token, an
 * unresolved path or an unknown folder ends in false. The order keeps file-system work for
 * commands that have passed the text tests.
 */
#include "runner/src/bots/local_review/read_only_command.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "agent/src/files/credential_folders.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/local_review/command_folders.hpp"
#include "runner/src/bots/local_review/command_segments.hpp"
#include "runner/src/bots/local_review/confinement_policy.hpp"
#include "runner/src/bots/local_review/git_config_programs.hpp"
#include "runner/src/bots/local_review/lexical_path.hpp"
#include "runner/src/bots/local_review/path_tokens.hpp"
#include "runner/src/bots/local_review/read_only_invocation.hpp"
#include "runner/src/bots/local_review/resolved_path.hpp"
#include "runner/src/bots/local_review/shell_expansions.hpp"
#include "runner/src/bots/local_review/shell_quoting.hpp"
#include "runner/src/bots/local_review/shell_words.hpp"
#include "runner/src/bots/local_review/simple_command.hpp"
#include "runner/src/state/secrets/key_file.hpp"

namespace zelto::local_review {
namespace {

// These are matched as substrings of lower-cased text, so an entry with an upper-case letter would
// never match. It also means that "token" refuses a command that merely names tokenizer.txt.
constexpr std::array<std::string_view, 32> sensitive_words = {
    ".ssh",      ".gnupg",       ".aws",      ".azure",     ".kube",     ".docker",          ".netrc",
    ".npmrc",    ".pypirc",      ".git-credentials", ".env", ".pem",     ".p12",             ".key",
    ".config/gh", "id_rsa",      "id_ed25519", "id_ecdsa",  "credential", "keychain",        "secret",
    "token",     "password",     "passwd",    "shadow",     "cookies",   "login data",       "api_key",
    "apikey",    "access_key",   "identity.json", "machine.json"};

// A folder (or file) that holds secrets, in its lexical and resolved forms,
// each with its workspaces/ folder when it has one.
struct SecretFolder {
  struct Form {
    LexicalPath folder;
    // The part of the folder that stays readable; absent when nothing in it does.
    std::optional<LexicalPath> workspaces;
  };
  // The lexical form is first; a resolved form follows only when the folder is absolute and
  // resolves to something else.
  std::vector<Form> forms;
};

// The flag in each pair says whether a workspaces/ folder inside stays readable: true for the data
// folders, false for the key and credential places. A folder may be listed twice, as when the data
// folder in use is <home>/.zelto; that only repeats a test.
std::vector<SecretFolder> secret_folders(const ReadOnlyPlaces& places, PathResolver& resolver) {
  std::vector<std::pair<std::string, bool>> folders;
  if (places.home) {
    folders.emplace_back((*places.home / ".zelto").string(), true);
    folders.emplace_back((*places.home / ".zelto-dev").string(), true);
  }
  if (places.data_folder) folders.emplace_back(places.data_folder->string(), true);
  const std::optional<std::filesystem::path> key =
      secrets::key_file_path(places.xdg_config_home ? std::optional<std::string_view>(*places.xdg_config_home)
                                                    : std::nullopt,
                             places.home);
  if (key) folders.emplace_back(key->parent_path().string(), false);
  // Other tools' credentials, also where a link made earlier leads to them.
  if (places.home) {
    const std::string home = places.home->string();
    // One listing each answers for all the names below.
    resolver.learn_folder(home);
    resolver.learn_folder(join_path(home, ".config"));
    for (std::string_view name : tools::credential_places_in_home) folders.emplace_back(join_path(home, name), false);
    // The home folder's own key folder too: a process started without
    // XDG_CONFIG_HOME keeps its key there.
    if (const auto home_key = secrets::key_file_path(std::nullopt, places.home))
      folders.emplace_back(home_key->parent_path().string(), false);
  }
  std::vector<SecretFolder> result;
  for (const auto& [folder, has_workspaces] : folders) {
    auto form = [&](LexicalPath path) {
      std::optional<LexicalPath> workspaces;
      if (has_workspaces) workspaces = path.child("workspaces");
      return SecretFolder::Form{std::move(path), std::move(workspaces)};
    };
    SecretFolder secret;
    secret.forms.push_back(form(normalise_lexically(folder)));
    // Both forms are kept because a command can use either spelling. If /home/u/.zelto links to
    // /data/z, the forms are /home/u/.zelto and /data/z, each with its own workspaces/.
    if (secret.forms[0].folder.absolute) {
      LexicalPath resolved = resolver.resolve_existing_prefix(folder);
      if (resolved != secret.forms[0].folder) secret.forms.push_back(form(std::move(resolved)));
    }
    result.push_back(std::move(secret));
  }
  return result;
}

bool is_system_proc_file(std::string_view name) {
  static constexpr std::array<std::string_view, 10> files = {"cpuinfo", "meminfo",  "version", "uptime", "loadavg",
                                                             "stat",    "filesystems", "partitions", "swaps", "diskstats"};
  return std::find(files.begin(), files.end(), name) != files.end();
}

// One form of a path against the secret places.
bool touches_secret(const LexicalPath& path, const std::vector<SecretFolder>& folders) {
  for (const SecretFolder& folder : folders) {
    for (const SecretFolder::Form& form : folder.forms) {
      // The secret folder is the first argument here, so this refuses a path above it: "/home/u"
      // holds /home/u/.zelto, which a recursive read would reach. The next test asks the reverse.
      if (lies_inside(form.folder, path)) return true;  // names the folder or holds it
      if (!lies_inside(path, form.folder)) continue;
      // /home/u/.zelto/log is refused here, while /home/u/.zelto/workspaces/a passes this form
      // only: the loop goes on, as another form or folder may still refuse it.
      if (!form.workspaces || !lies_inside(path, *form.workspaces)) return true;
    }
  }
  // The names below count only directly under the root; a relative "proc/x" is an ordinary folder.
  if (!path.absolute) return false;
  // Every spelling of a process (a number, self, $$, a glob, a link to one)
  // reaches its environment, folders and memory: only the system-wide
  // files under /proc are read.
  const std::string_view first = path.first_part();
  if (first == "proc") {
    const std::string_view second = path.second_part();
    // "/proc/meminfo" passes and "/proc/self/environ" does not, as "self" is not in the list.
    return !second.empty() && !is_system_proc_file(second);
  }
  return first == "dev" && (path.second_part() == "tcp" || path.second_part() == "udp");
}

bool path_touches_secret(std::string_view base, std::string_view rest, const std::vector<SecretFolder>& folders,
                         PathResolver& resolver) {
  // The lexical test needs no file-system call, so it runs before the resolver is asked.
  if (touches_secret(normalise_lexically(join_path(base, rest)), folders)) return true;
  const auto forms = resolver.resolved_forms(base, rest);
  // Without resolved forms nothing shows where the path leads, so it counts as secret.
  if (!forms) return true;
  for (const LexicalPath& form : *forms) {
    if (touches_secret(form, folders)) return true;
  }
  return false;
}

// A part that begins with "." and holds a glob character: `~/.z*`.
bool has_hidden_glob(std::string_view path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part.starts_with(".") && has_glob_character(part)) return true;
    at = end + 1;
  }
  return false;
}

// What each word of a command is tested against. The members are references, so the objects must
// outlive the context; `resolver` can still change while the context is const.
struct PathContext {
  PathResolver& resolver;
  const std::vector<SecretFolder>& folders;
  const TokenBases& bases;
  const std::vector<std::string>& reachable;
  bool directory_change = false;
};

// One refused token settles the word, while a harmless one only moves the loop on, since the other
// readings of the same word still have to be tested.
bool word_names_secret(std::string_view word, const PathContext& context) {
  const auto tokens = path_tokens(word);
  // No tokens at all means that the word holds a file URL, which names a local path.
  if (!tokens) return true;
  for (const std::string& token : *tokens) {
    const TokenPath path = read_token_path(token, context.bases);
    switch (path.kind) {
      case TokenPath::Kind::not_a_path:
        continue;
      case TokenPath::Kind::unreadable:
        return true;
      case TokenPath::Kind::based:
        if (has_hidden_glob(path.rest) || path_touches_secret(path.base, path.rest, context.folders, context.resolver)) return true;
        continue;
      case TokenPath::Kind::relative:
        if (has_hidden_glob(path.rest)) return true;
        // After a cd, the folder that ".." climbs from depends on where the cd led, so the token
        // is refused outright. Without one it goes on to the test below, where "../x" run in /p/a
        // is read as /p/x.
        if (context.directory_change && has_parent_part(path.rest)) return true;
        // The token is tried from each folder the command may be in, and one that leads to a
        // secret is enough to refuse.
        for (const std::string& folder : context.reachable) {
          if (path_touches_secret(folder, path.rest, context.folders, context.resolver)) return true;
        }
        continue;
    }
  }
  return false;
}

// Other variables can change what a program loads or runs, as PATH and LD_PRELOAD do.
bool is_allowed_assignment(std::string_view name) {
  return name == "LANG" || name == "TZ" || name == "NO_COLOR" || name.starts_with("LC_");
}

// A command word with "/" runs the file it names: only the system's own.
bool is_plain_command_word(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  if (slash == std::string_view::npos) return true;
  const std::string_view last = word.substr(slash + 1);
  // Rebuilding the word from its last part demands an exact match: "/usr/bin/ls" passes, while
  // "./ls" and "/usr/bin/../x/ls" do not.
  return word == "/bin/" + std::string(last) || word == "/usr/bin/" + std::string(last);
}

bool is_bash_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_target(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '&' || c == '(' || c == ')' || c == ';' || c == '<' ||
         c == '>' || c == '|';
}

}  // namespace

bool holds_sensitive_word(std::string_view command) {
  const std::string lowered = text::ascii_lowered(command);
  for (std::string_view word : sensitive_words) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

bool redirects_only_to_null(std::string_view segment) {
  return walk_shell_quoting(segment, [](std::string_view s, std::size_t& i, Quoting quoting) {
    // A quoted or escaped ">" is ordinary text, so `echo "a > b"` redirects nothing.
    if (quoting != Quoting::none || s[i] != '>') return true;
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '>') ++j;
    // Only bash's blanks separate a target; other white space is part of it.
    while (j < s.size() && is_bash_blank(s[j])) ++j;
    bool descriptor = false;
    // In `2>&1` the "&" makes the target a descriptor and leaves "1", which is allowed. In `>1`
    // there is no "&", so "1" is a file name and is refused.
    if (j < s.size() && s[j] == '&') {
      descriptor = true;
      ++j;
      while (j < s.size() && is_bash_blank(s[j])) ++j;
    }
    std::size_t end = j;
    while (end < s.size() && !ends_target(s[end])) ++end;
    const std::string_view target = s.substr(j, end - j);
    // The target is compared as written, so one in quotes is refused even when it names /dev/null,
    // and so is an empty one.
    const bool allowed = target == "/dev/null" || (descriptor && (target == "1" || target == "2" || target == "-"));
    if (!allowed) return false;
    // An allowed target is never empty, so this moves `i` forward, onto the target's last
    // character.
    i = end - 1;
    return true;
  });
}

bool is_read_only_command(std::string_view command, const ReadOnlyPlaces& places) {
  const CommandSegments read = split_command_segments(command);
  // The segments are used only when the reader followed the whole command; otherwise the tests
  // below would judge just a part of it.
  if (text::trim_unicode(command).empty() || read.incomplete || read.opaque) return false;
  if (holds_sensitive_word(command)) return false;

  // Places read relative to nothing protect nothing.
  if (!places.working_folder.is_absolute() || (places.home && !places.home->is_absolute()) ||
      (places.data_folder && !places.data_folder->is_absolute())) {
    return false;
  }

  // What the text alone decides comes first: most commands that are not
  // read-only fail here, before any file-system call.
  const std::vector<ReadSegment> segments = read_segments(read.segments);
  bool runs_git = false;
  for (const ReadSegment& segment : segments) {
    if (has_brace_expansion(segment.text) || expands_other_variables(segment.text)) return false;
    // The words as bash passes them, quotes and escapes removed: `.s''sh`
    // is `.ssh` to the program.
    std::string joined;
    // The blank after each word keeps `.s sh` from reading as ".ssh", and lets the entry "login
    // data" match across two words.
    for (const std::string& word : segment.words) {
      joined += word;
      joined += ' ';
    }
    if (holds_sensitive_word(joined)) return false;
    const SimpleCommandReading& reading = segment.reading;
    if (begins_case_command(reading)) return false;
    // Assignments are tested before the command word and also when the segment has none.
    for (const std::string& name : reading.assigned_names) {
      if (!is_allowed_assignment(name)) return false;
    }
    if (const auto& simple = reading.command) {
      if (!is_plain_command_word(simple->word)) return false;
      if (simple->name == "cd") {
        // Exactly one plain argument leaves a destination that can be read from the words; `cd -`
        // would depend on the shell's previous folder.
        if (simple->args.size() != 1 || simple->args[0].empty() || simple->args[0].starts_with("-")) return false;
      } else if (!is_read_only_invocation(simple->name, simple->args)) {
        return false;
      }
      // Only noted here, because the configuration test needs the reachable folders, which are
      // worked out later.
      runs_git = runs_git || simple->name == "git";
    }
    if (!redirects_only_to_null(segment.text)) return false;
  }

  PathResolver resolver;
  const std::string working_folder = places.working_folder.string();
  const std::vector<SecretFolder> folders = secret_folders(places, resolver);
  // A command such as `ls` names no path, so the word tests would not notice that it runs in a
  // secret folder. Both forms are tested because the working folder may be reached through a link.
  if (touches_secret(normalise_lexically(working_folder), folders) ||
      touches_secret(resolver.resolve_existing_prefix(working_folder), folders)) {
    return false;
  }
  TokenBases bases;
  if (places.home) bases.home = places.home->string();
  // Set even when the data folder is unknown: $ZELTO_HOME then reads as unreadable and is refused,
  // instead of passing as a relative name.
  bases.read_zelto_home = true;
  if (places.data_folder) bases.zelto_home = places.data_folder->string();
  // Segments that expand other variables were refused above, so a "$" still left in a word is read
  // as text.
  bases.other_dollar_fails = false;
  const auto reachable = reachable_folders(segments, working_folder, bases);
  // Without the list of folders, relative words would have nothing to be read from, so the command
  // is refused.
  if (!reachable) return false;
  const PathContext context{resolver, folders, bases, *reachable, has_directory_change(segments)};
  for (const ReadSegment& segment : segments) {
    for (const std::string& word : segment.words) {
      if (word_names_secret(word, context)) return false;
    }
  }
  // git reads its repository's configuration from wherever the command
  // may be.
  return !runs_git || std::none_of(reachable->begin(), reachable->end(), [](const std::string& folder) {
    // Reached only when some segment runs git; one folder with such a configuration refuses the
    // whole command.
    return repository_config_names_programs(folder);
  });
}

}  // namespace zelto::local_review
