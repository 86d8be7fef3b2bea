#include "runner/src/bots/local_review/read_only_invocation.hpp"

#include <algorithm>
#include <array>

#include "base/src/text/ascii_case.hpp"
#include "runner/src/bots/local_review/option_words.hpp"
#include "runner/src/bots/local_review/sed_script.hpp"

namespace zelto::local_review {
namespace {

using Args = std::vector<std::string>;

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 32> always_read_only = {
    "[",    "[[",   "id",   "wc",   "du",    "df",    "tr",     "jq",     "ls",      "pwd",      "cat",
    "cut",  "true", "false", "date", "echo", "head",  "tail",   "stat",   "file",    "type",     "sort",
    "uniq", "grep", "test", "uname", "which", "whoami", "printf", "dirname", "basename", "realpath"};

// Commands of that list that write, run or evaluate with some arguments.
bool writes_or_runs(std::string_view name, const Args& args) {
  if (name == "sort") {
    return any_arg(args, [](std::string_view a) {
      return a == "-o" || a.starts_with("--output") || a.starts_with("--compress-program") ||
             a.starts_with("--temporary-directory") || abbreviates(a, "--output") ||
             abbreviates(a, "--compress-program") || abbreviates(a, "--temporary-directory") ||
             cluster_holds(a, "oT");
    });
  }
  if (name == "uniq") {
    // uniq INPUT OUTPUT writes OUTPUT, and "-" is an operand too (standard
    // input); an option's value counts as one, which only refuses more.
    bool options_end = false;
    std::size_t operands = 0;
    for (const std::string& a : args) {
      if (!options_end && a == "--") {
        options_end = true;
      } else if (options_end || a == "-" || !a.starts_with("-")) {
        ++operands;
      }
    }
    return operands >= 2;
  }
  if (name == "grep" || name == "du" || name == "ls") {
    // Walks that follow links reach wherever a link made earlier points.
    return any_arg(args, [name](std::string_view a) {
      if (name == "grep")
        return a == "--dereference-recursive" || abbreviates(a, "--dereference-recursive") || cluster_holds(a, "R");
      return a == "--dereference" || abbreviates(a, "--dereference") || cluster_holds(a, "L");
    });
  }
  if (name == "file") {
    return any_arg(args, [](std::string_view a) {
      return a == "-C" || a == "--compile" || abbreviates(a, "--compile") || cluster_holds(a, "C");
    });
  }
  if (name == "date") {
    // Setting the clock.
    return any_arg(args, [](std::string_view a) {
      return a.starts_with("--set") || abbreviates(a, "--set") || cluster_holds(a, "s");
    });
  }
  if (name == "printf") {
    // bash's printf -v assigns, and a subscript there runs commands.
    return any_arg(args, [](std::string_view a) { return a.starts_with("-v"); });
  }
  if (name == "test" || name == "[") {
    // -v and -R evaluate a subscript, which may run commands.
    return any_arg(args, [](std::string_view a) { return a == "-v" || a == "-R"; });
  }
  if (name == "[[") {
    // Besides -v and -R, the arithmetic comparisons evaluate their operands.
    static constexpr std::array<std::string_view, 8> evaluating = {"-v",  "-R",  "-eq", "-ne",
                                                                   "-lt", "-le", "-gt", "-ge"};
    return any_arg(args, [](std::string_view a) { return is_one_of(a, evaluating); });
  }
  if (name == "jq") {
    // `env` and `$ENV` give the environment, which may hold keys.
    return any_arg(args, [](std::string_view a) { return a.find("env") != std::string_view::npos ||
                                                         a.find("ENV") != std::string_view::npos; });
  }
  return false;
}

// The help rule for the program's own command line, without its "mcp list"
// and "mcp get NAME": this program opens (and makes) the data folder's
// database for them, and "mcp get" connects the server, starting its
// program.
bool is_zelto_help(const Args& args) {
  if (any_arg(args, [](std::string_view a) { return a == "-h" || a == "-V" || a == "--help" || a == "--version"; })) {
    return true;
  }
  std::vector<std::string_view> positional;
  for (const std::string& arg : args) {
    if (arg.empty() || !arg.starts_with("-")) positional.push_back(arg);
  }
  if (positional.empty()) return true;
  if (positional[0] == "help") return true;
  if (positional[0] != "mcp") return false;
  return positional.size() == 1 || positional[1] == "help";
}

}  // namespace

bool has_rg_program_option(const Args& args) {
  return any_arg(args, [](std::string_view a) {
    return a == "-z" || a == "--search-zip" || a.starts_with("--pre") || a.starts_with("--hostname-bin") ||
           cluster_holds(a, "zL") || a == "--follow" || abbreviates(a, "--follow");
  });
}

bool has_unsafe_sed_argument(const Args& args) { return !sed_arguments_only_read(args); }

bool has_unsafe_awk_argument(const Args& args) {
  return any_arg(args, [](std::string_view a) {
    const std::string lowered = text::ascii_lowered(a);
    for (std::string_view word : {"system", "getline", "@load", "@include", "environ", "|", ">"}) {
      if (lowered.find(word) != std::string::npos) return true;
    }
    if (!a.starts_with("-") || a == "-" || a == "--") return false;
    return !(a.starts_with("-F") || a.starts_with("-v"));
  });
}

bool has_find_action_option(const Args& args) {
  // -L and -follow walk into linked folders.
  static constexpr std::array<std::string_view, 11> actions = {"-delete",  "-exec",    "-execdir", "-ok",
                                                               "-okdir",   "-fprint",  "-fprint0", "-fprintf",
                                                               "-fls",     "-L",       "-follow"};
  return any_arg(args, [](std::string_view a) { return is_one_of(a, actions); });
}

bool is_read_only_git(const Args& args) {
  for (std::string_view word : args) {
    if (word == "-c" || (word.size() >= 12 && word.starts_with("--config-env"))) return false;
    // Options that write a file or run a program the repository names.
    if (word.starts_with("--output") || abbreviates(word, "--output")) return false;
    for (std::string_view option : {"--ext-diff", "--textconv", "--filters"}) {
      if (word == option || abbreviates(word, option)) return false;
    }
  }
  // A global option may take a separate value (`--git-dir X`, `-C log`)
  // that would read as the verb, and several move the repository or name
  // programs: only --no-pager comes before the verb.
  std::size_t verb_at = 0;
  while (verb_at < args.size() && args[verb_at] == "--no-pager") ++verb_at;
  if (verb_at == args.size() || args[verb_at].empty() || args[verb_at].starts_with("-")) return false;
  static constexpr std::array<std::string_view, 10> reading_verbs = {
      "status", "diff", "log", "show", "rev-parse", "describe", "blame", "ls-files", "ls-tree", "cat-file"};
  const std::string_view verb = args[verb_at];
  if (is_one_of(verb, reading_verbs)) return true;
  if (verb != "branch") return false;
  static constexpr std::array<std::string_view, 10> listing = {"branch",    "-a",  "--all",     "-r",     "--remotes",
                                                               "-v",        "-vv", "--verbose", "--list", "--show-current"};
  return std::all_of(args.begin(), args.end(), [](const std::string& w) { return is_one_of(w, listing); });
}

bool is_read_only_invocation(std::string_view name, const Args& args) {
  if (is_one_of(name, always_read_only)) return !writes_or_runs(name, args);
  if (name == "rg") return !has_rg_program_option(args);
  if (name == "sed") return !has_unsafe_sed_argument(args);
  if (name == "awk") return !has_unsafe_awk_argument(args);
  if (name == "find") return !has_find_action_option(args);
  if (name == "git") return is_read_only_git(args);
  if (name == "zelto" || name == "zelto.exe") return is_zelto_help(args);
  return false;
}

}  // namespace zelto::local_review
