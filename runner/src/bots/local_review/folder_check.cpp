/*
 * Decides whether a shell command may run without further review because what it names stays
 * inside a workspaces folder. The command is split into segments, and each readable simple command
 * must pass rules on its name and arguments before the file system is touched. Then the working
 * folder, and after it the path tokens of each word, are compared with the workspaces folders, as
 * written and with links resolved. One refusal anywhere refuses the whole command, and so does
 * anything that cannot be read.
 */
#include "runner/src/bots/local_review/folder_check.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/local_review/command_folders.hpp"
#include "runner/src/bots/local_review/command_segments.hpp"
#include "runner/src/bots/local_review/lexical_path.hpp"
#include "runner/src/bots/local_review/option_words.hpp"
#include "runner/src/bots/local_review/path_tokens.hpp"
#include "runner/src/bots/local_review/read_only_invocation.hpp"
#include "runner/src/bots/local_review/resolved_path.hpp"
#include "runner/src/bots/local_review/shell_expansions.hpp"
#include "runner/src/bots/local_review/shell_words.hpp"
#include "runner/src/bots/local_review/simple_command.hpp"

namespace zelto::local_review {
namespace {

using Args = std::vector<std::string>;

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// True when an argument may send data or bring in further options from a file. Only the arguments'
// text is looked at; the files they name are not opened.
bool curl_uploads(const Args& args) {
  return any_arg(args, [](std::string_view a) {
    if (a == "-d" || a == "-F" || a == "-T" || a == "--form" || a == "--upload-file" || a.starts_with("--data") ||
        a.starts_with("--form-")) {
      return true;
    }
    // Short options can be bundled, so the letters are looked for inside a cluster such as `-sT`
    // too. `=@` catches form fields such as `file=@notes.txt`, wherever they stand.
    if (cluster_holds(a, "dFTK") || a.find("=@") != std::string_view::npos) return true;
    for (std::string_view prefix : {"--json", "--config", "--upload", "--url-query", "--variable", "@"}) {
      if (a.starts_with(prefix)) return true;
    }
    // curl 7 takes any unambiguous beginning of a long option.
    for (std::string_view option : {"--data", "--data-ascii", "--data-binary", "--data-raw", "--data-urlencode",
                                    "--form", "--form-string", "--upload-file", "--json", "--config", "--url-query",
                                    "--variable"}) {
      // Needed beside the prefixes above: `--upl` does not start with `--upload`, yet curl 7 may
      // read it as `--upload-file`.
      if (abbreviates(a, option)) return true;
    }
    return false;
  });
}

// Besides the post and body options, `-e` counts as an upload, because it runs a wgetrc command
// that can set the same things.
bool wget_uploads(const Args& args) {
  return any_arg(args, [](std::string_view a) {
    if (a.starts_with("--post-") || a.starts_with("--body-") || a == "-e" || a.starts_with("--execute") ||
        cluster_holds(a, "e")) {
      return true;
    }
    for (std::string_view option : {"--execute", "--post-data", "--post-file", "--body-data", "--body-file"}) {
      if (abbreviates(a, option)) return true;
    }
    return false;
  });
}

// Forms of the workspaces/ folders: lexical, and with links resolved.
struct Workspaces {
  // Held by reference, so the resolver must outlive this struct.
  PathResolver& resolver;
  std::vector<LexicalPath> lexical;
  std::vector<LexicalPath> resolved;

  bool holds_lexically(const LexicalPath& path) const {
    return std::any_of(lexical.begin(), lexical.end(), [&](const LexicalPath& w) { return lies_inside(path, w); });
  }
  bool holds_resolved(const LexicalPath& path) const {
    return std::any_of(resolved.begin(), resolved.end(), [&](const LexicalPath& w) { return lies_inside(path, w); });
  }
  // Each resolved form must lie inside, not just one of them; when the resolver gives none, the
  // answer is no.
  bool holds_every_form(std::string_view base, std::string_view rest) const {
    const auto forms = resolver.resolved_forms(base, rest);
    return forms && std::all_of(forms->begin(), forms->end(), [&](const LexicalPath& p) { return holds_resolved(p); });
  }
  // Inside means inside a workspace both as written and with its links resolved.
  bool holds_path(std::string_view base, std::string_view rest) const {
    // With base `/data/workspaces/a`, the rest `../../x` normalises to `/data/x` and fails the
    // first test, without asking the resolver. A link in the workspace that leads elsewhere passes
    // the first and fails the second.
    return holds_lexically(normalise_lexically(join_path(base, rest))) && holds_every_form(base, rest);
  }
};

Workspaces workspaces_of(const std::vector<std::filesystem::path>& roots, PathResolver& resolver) {
  Workspaces workspaces{resolver, {}, {}};
  for (const std::filesystem::path& root : roots) {
    const std::string folder = join_path(root.string(), "workspaces");
    workspaces.lexical.push_back(normalise_lexically(folder));
    // A relative root gets a lexical form only, so the two lists can differ in length. With
    // relative roots alone, nothing counts as inside once resolved.
    if (root.is_absolute()) workspaces.resolved.push_back(resolver.resolve_existing_prefix(folder));
  }
  return workspaces;
}

// Refers to its caller's objects without owning them; they must live as long as the word checks
// run.
struct WordContext {
  const Workspaces& workspaces;
  const TokenBases& bases;
  const std::string& working_folder;
  const std::vector<std::string>& reachable;
  bool directory_change = false;
};

// Passes a token that is no path and refuses one that cannot be read. A path with a base of its
// own is checked from there alone, a relative one from each folder the command may be in.
bool token_stays_inside(const std::string& token, const WordContext& context) {
  const TokenPath path = read_token_path(token, context.bases);
  switch (path.kind) {
    case TokenPath::Kind::not_a_path:
      return true;
    case TokenPath::Kind::unreadable:
      return false;
    case TokenPath::Kind::based:
      return context.workspaces.holds_path(path.base, path.rest);
    case TokenPath::Kind::relative:
      break;
  }
  // Without `..` a relative path cannot leave the working folder as written, so only then is the
  // lexical test needed. From `/data/workspaces/a`, `../b/x` stays inside, while `../../x` becomes
  // `/data/x` and is refused. After a directory change the starting folder is no longer certain,
  // so `..` is refused outright.
  if (has_parent_part(path.rest)) {
    if (context.directory_change) return false;
    if (!context.workspaces.holds_lexically(normalise_lexically(join_path(context.working_folder, path.rest)))) {
      return false;
    }
  }
  return std::all_of(context.reachable.begin(), context.reachable.end(), [&](const std::string& folder) {
    return context.workspaces.holds_every_form(folder, path.rest);
  });
}

// The value of a substitution is unknown before the command runs, so a word holding one is
// refused, as is a word that cannot be split into tokens.
bool word_stays_inside(std::string_view word, const WordContext& context) {
  if (word.find('`') != std::string_view::npos) return false;
  if (word.find(substitution_placeholder) != std::string_view::npos) return false;
  const auto tokens = path_tokens(word);
  if (!tokens) return false;
  return std::all_of(tokens->begin(), tokens->end(),
                     [&](const std::string& token) { return token_stays_inside(token, context); });
}

}  // namespace

// Expects `name` in lower case, since the lists are compared exactly. True means only that no rule
// here speaks against the command; its words must still pass the folder check.
bool passes_command_rules(std::string_view name, const Args& args) {
  if (is_one_of(name, {"sudo", "doas", "su", "pkexec"})) return false;
  // Text the check never reads as a command: evaluated, sourced, or run by
  // a program that takes its command from its words or its input.
  if (is_one_of(name, {"eval", "source", ".", "exec", "command", "builtin", "env", "xargs", "nohup", "timeout",
                       "nice", "ionice", "stdbuf", "setsid", "chroot", "unshare", "nsenter", "watch", "script",
                       "flock", "parallel", "trap", "alias", "enable", "coproc"})) {
    return false;
  }
  // An interpreter passes only running a script file; inline code (-c, -e,
  // --eval) and code read from its input are text the check cannot read.
  if (is_one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "mksh", "fish", "csh", "tcsh", "busybox", "python",
                       "python2", "python3", "perl", "ruby", "node", "nodejs", "deno", "bun", "php", "lua", "tclsh",
                       "osascript", "pwsh", "rscript", "julia"})) {
    // `bash build.sh` passes, while `bash -c ls` and a bare `python` do not. Shells also take
    // options that begin with `+`.
    return !args.empty() && !args[0].starts_with("-") && !args[0].starts_with("+");
  }
  if (name == "find") return !has_find_action_option(args);
  if (is_one_of(name, {"awk", "gawk", "mawk", "nawk"})) return !has_unsafe_awk_argument(args);
  if (name == "sed") return !has_unsafe_sed_argument(args);
  if (name == "git") {
    // -c and --config-env set programs, and a separate value of a global
    // option would read as the verb.
    return !args.empty() && !args[0].starts_with("-");
  }
  // These talk to other computers, where the folder check means nothing.
  if (is_one_of(name, {"ssh", "scp", "sftp", "ftp", "telnet", "nc", "ncat", "netcat"})) return false;
  if (is_one_of(name, {"zelto", "zelto.exe", "popd"})) return false;
  // Links made by the command do not exist yet when it is checked.
  if (name == "ln") return false;
  // `cp -s` makes links instead of copies, so the reason given for `ln` holds for it too.
  if (name == "cp") {
    return !any_arg(args, [](std::string_view a) {
      return a.starts_with("--symbolic-link") || abbreviates(a, "--symbolic-link") || cluster_holds(a, "s");
    });
  }
  // Where a moved command's relative words lead is left to review.
  if (name == "cd" || name == "pushd") return false;
  if (name == "curl") return !curl_uploads(args);
  if (name == "wget") return !wget_uploads(args);
  if (name == "rsync") {
    // A colon outside an option is read as a remote place, as in `host:folder`. A local name with
    // a colon is refused as well.
    return !any_arg(args, [](std::string_view a) { return !a.starts_with("-") && a.find(':') != std::string_view::npos; });
  }
  return true;
}

// Runs the cheap text rules first, then the working folder's test, then the words. True needs all
// of them to agree.
bool review_command_locally(std::string_view command, const std::filesystem::path& working_folder,
                            const std::vector<std::filesystem::path>& roots,
                            const std::optional<std::filesystem::path>& home) {
  const CommandSegments read = split_command_segments(command);
  if (read.incomplete || read.opaque || !working_folder.is_absolute()) return false;
  // Blank text is refused here, before the later branch that passes a command without segments
  // could accept it.
  if (text::trim_unicode(command).empty()) return false;
  // What the text alone decides comes first, before any file-system call.
  const std::vector<ReadSegment> segments = read_segments(read.segments);
  for (const ReadSegment& segment : segments) {
    // Bash makes several words of one such as `{a,/b}/c`, so the word as written is not what the
    // program gets.
    if (has_brace_expansion(segment.text)) return false;
    if (begins_case_command(segment.reading)) return false;
    // A segment without a readable simple command skips the name rules, but its words are still
    // checked below.
    if (const auto& simple = segment.reading.command) {
      // Refusals hold for every spelling of a name.
      if (!passes_command_rules(text::ascii_lowered(simple->name), simple->args)) return false;
    }
  }

  PathResolver resolver;
  const std::string folder = working_folder.string();
  const Workspaces workspaces = workspaces_of(roots, resolver);
  // Without roots there is no folder to be inside of.
  if (workspaces.lexical.empty()) return false;
  // Both forms must be inside: a working folder that looks right as written may be a link leading
  // elsewhere.
  if (!workspaces.holds_lexically(normalise_lexically(folder)) ||
      !workspaces.holds_resolved(resolver.resolve_existing_prefix(folder))) {
    return false;
  }
  // Text that is not blank can still hold no command, such as a lone comment; the working folder's
  // test is then enough.
  if (segments.empty()) return true;

  TokenBases bases;
  if (home) bases.home = home->string();
  const auto reachable = reachable_folders(segments, folder, bases);
  // When the folders the command may work in cannot be told, relative words have no known start.
  if (!reachable) return false;
  const WordContext context{workspaces, bases, folder, *reachable, has_directory_change(segments)};
  for (const ReadSegment& segment : segments) {
    // Segments from inside substitutions are in this list too, so their words meet the same test.
    for (const std::string& word : segment.words) {
      if (!word_stays_inside(word, context)) return false;
    }
  }
  return true;
}

}  // namespace zelto::local_review
