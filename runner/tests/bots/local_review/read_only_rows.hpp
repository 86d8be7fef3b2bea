// The rows of the read-only check (edge cases, a row for each rule and the
// rows of commands that slip past plainer rules),
// shared by its table test and its bubblewrap outside check, and the
// fixture they run in: <home>/proj as the working folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::local_review::rows {

struct ReadOnlyRow {
  std::string command;
  bool read_only = false;
};

// Edge cases.
inline std::vector<ReadOnlyRow> part_rows() {
  return {
      {"ls -la | grep foo | wc -l", true},
      {"cat README.md && git status", true},
      {"git --no-pager log -5", true},
      {"git diff HEAD~1 -- src", true},
      {"find . -name x -exec rm {} \\;", false},
      {"find . -name '*.md'", true},
      {"sed -n 1,5p f", true},
      {"sed -i s/a/b/ f", false},
      {"sed -i.bak s/a/b/ f", false},
      {"awk '{print $1}' f", true},
      {"awk -F: '{print $1}' f", true},
      {"awk -f prog.awk f", false},
      {"awk '{print > \"out\"}' f", false},
      {"rg -z foo", false},
      {"git -c core.pager=x log", false},
      {"git branch", true},
      {"git branch -a -v", true},
      {"git branch -d x", false},
      {"git branch new", false},
      {"git commit -m x", false},
      {"git push", false},
      {"git checkout x", false},
      {"git -C dir log", false},
      {"zelto --help", true},
      {"zelto", true},
      // The Part passes these two; this program opens and makes the data
      // folder's database for them (the bubblewrap check shows it), and
      // "mcp get" connects the server, starting its program.
      {"zelto mcp list", false},
      {"zelto mcp get srv", false},
      {"zelto mcp get srv --help", true},
      {"zelto serve -h", true},
      {"zelto mcp help add", true},
      {"zelto mcp remove srv", false},
      {"zelto serve", false},
      {"cat .env", false},
      {"ls ~/.ssh", false},
      {"grep -ri token .", false},
      {"echo PASSWORD", false},
      {"cat mytokens.txt", false},
      {"ls > /dev/null", true},
      {"ls 2>&1", true},
      {"ls >&2", true},
      {"ls 2>&-", true},
      {"ls >> /dev/null", true},
      {"ls &> /dev/null", true},
      {"ls > out.txt", false},
      {"ls >", false},
      {"ls > \"/dev/null\"", false},
      {"echo \"a > b\"", true},
      {"cat < in.txt", true},
      {"echo $(cat x)", true},
      {"echo $(rm x)", false},
      {"echo 'abc", false},
      // xargs takes options and commands from its input, so it asks.
      {"find . -name '*.log' | xargs -0 grep -l err", false},
      {"xargs -n 1 rm", false},
      {"xargs -n1 cat", false},
      {"xargs", false},
      {"cd src && ls", true},
      {"pushd src", false},
      {"sudo ls", false},
      {"", false},
      {"  \t ", false},
  };
}

// Each rule, a failing row beside a passing neighbour.
inline std::vector<ReadOnlyRow> decision_rows() {
  return {
      {"sort -o out f", false},
      {"sort -uo out f", false},
      {"sort --output=out f", false},
      {"sort --compress-program=sh f", false},
      {"sort -u f", true},
      {"uniq a b", false},
      {"uniq -c a", true},
      {"find . -fprint out", false},
      {"find . -print", true},
      {"sed -n 'w out' f", false},
      {"sed 's/a/b/w out' f", false},
      {"sed '1e id' f", false},
      {"sed 's/a/id/e' f", false},
      {"sed -f s.sed f", false},
      {"sed -n '/x/,$p' f", true},
      {"sed 's/a/b/g' f", true},
      {"awk 'BEGIN{print \"x\" | \"sh\"}'", false},
      {"awk '{\"id\"|getline x}'", false},
      {"awk 'BEGIN{system (\"id\")}'", false},
      {"awk --load=x 'BEGIN{}'", false},
      {"awk -E p f", false},
      {"awk -F: '{print $1}' f", true},
      {"rg --pre=sh x", false},
      {"rg --hostname-bin=sh x", false},
      {"rg -iz x", false},
      {"rg -i x", true},
      {"git log --output=out", false},
      {"git diff --ext-diff", false},
      {"git show --textconv HEAD", false},
      {"git log -5", true},
      {"file -C -m m", false},
      {"file f", true},
      {"./cat f", false},
      {"bin/ls", false},
      {"/usr/bin/ls", true},
      {"GIT_PAGER=sh git log", false},
      {"LD_PRELOAD=x.so ls", false},
      {"LC_ALL=C ls", true},
      {"{ rm -rf ~; }", false},
  };
}

// Commands that slip past plainer rules: each writes, runs a program or
// reads a secret in bash while the letter of the rules let it through.
inline std::vector<ReadOnlyRow> further_rows() {
  return {
      // getopt_long takes any unambiguous beginning of a long option.
      {"sort --out=out f", false},
      {"sed --fi=s.sed f", false},
      // Short options come in clusters; -e takes the rest of its word.
      {"sed -ni 's/a/b/' f", false},
      {"sed -e'w out' f", false},
      {"sed -ne p f", true},
      {"awk -bf prog.awk f", false},
      {"awk -v n=1 '{print n}' f", true},
      {"awk 'BEGIN{for (k in ENVIRON) print k}'", false},
      // bash builtins that assign or evaluate.
      {"printf -v x y", false},
      {"printf '%s\\n' a", true},
      {"test -v 'a[$(id)]'", false},
      {"test -f f", true},
      {"[[ LANG -eq 0 ]]", false},
      {"[[ -f f ]]", true},
      {"echo $((LANG))", false},
      {"echo $((1 + 2))", true},
      {"echo $((echo hi); rm -rf x)", false},
      {"date -s 2000-01-01", false},
      {"date --set=2000-01-01", false},
      {"date +%F", true},
      {"jq -n env", false},
      {"jq . f.json", true},
      // What bash runs that a plainer reader would not see.
      {"echo a # '\nrm -rf x\n'", false},
      {"cat <<EOF\nx\nEOF", false},
      {"echo \"$\\\n(rm -rf x)\"", false},
      // Expansions the path rules cannot follow.
      {"echo $PWD/../..", false},
      {"echo \"$USER\"", false},
      {"echo ${HOME:0:1}", false},
      {"echo $'\\x41'", false},
      {"echo $[1+1]", false},
      {"echo $?", true},
      {"cat ~/$'\\x2e'zelto/zelto.sqlite3", false},
      {"cat ~/.{zelto,x}/zelto.sqlite3", false},
      {"echo '{a,b}'", true},
      // Other machines and other processes.
      {"cat < /dev/tcp/h.example/80", false},
      {"cat /proc/self/environ", false},
      {"cat /proc/version", true},
      // cd alone goes home, "cd -" to a folder the text does not show.
      {"cd", false},
      {"cd -", false},
      {"cd -P", false},
      {"cd src x", false},
      // Only bash's blanks end a redirection target.
      {"ls > /dev/null\xC2\xA0x", false},
  };
}

// The secret files, with the data folder <home>/.zelto.
inline std::vector<ReadOnlyRow> secret_rows() {
  return {
      {"cat ~/.zelto/identity.json", false},
      {"cat ~/.config/zelto/data-protection.key", false},
      {"cat machine.json", false},
      {"grep -r x ~", false},
      {"find ~ -name x | xargs cat", false},
      {"cat ~/.z*/i*", false},
      {"cat $ZELTO_HOME/m*", false},
      {"cd ~ && grep -r x .", false},
      {"ls /", false},
      {"cat ~/.zelto/workspaces/b1/notes.md", true},
      {"cat notes.md", true},
      {"cat ~/.zelto/zelto.sqlite3", false},
      {"sqlite3 ~/.zelto/zelto.sqlite3 .dump", false},
      {"ls ~/.zelto", false},
      {"ls ~/.zelto-dev/plugins", false},
      {"ls $HOME/.zelto/sap", false},
      {"ls ${HOME}/.zelto/sap", false},
      {"ls ~/.zelto/workspaces/../sap", false},
      {"ls ~/.zelto/workspaces", true},
      {"cat $ZELTO_HOME/workspaces/b1/notes.md", true},
      {"ls ~/.config/zelto", false},
      {"ls ~/.config", false},
      {"ls ..", false},
      {"ls ../.zelto", false},
      {"cd .. && cat x", false},
      {"cd src && cat ../README.md", false},
      {"cat ../x", true},
      {"ls -la ~/proj", true},
      {"ls -d ~/.*", false},
      // Links that exist when the command is checked lead where they point.
      {"cat evil/zelto.sqlite3", false},
      {"cat ev*/zelto.sqlite3", false},
      {"cd evil && cat zelto.sqlite3", false},
      {"cat good", true},
  };
}

// Rows that write, for the bubblewrap check: each creates `creates` when run
// in a writable folder.
struct WriterRow {
  std::string command;
  std::string creates;
};

inline std::vector<WriterRow> writer_rows() {
  return {
      {"sort -o out f", "out"},
      {"uniq a b", "b"},
      {"find . -fprint out", "out"},
      {"sed -n 'w out' f", "out"},
      {"awk '{print > \"out\"}' f", "out"},
      {"git log --output=out", "out"},
      {"sort --out=out f", "out"},
      {"sed -e'w out' f", "out"},
  };
}

// <home>/proj with the files the rows name and a git repository of two
// commits; <home>/.zelto with a workspace and files that must not be read;
// proj/evil a link to <home>/.zelto, proj/good a link to proj/notes.md.
inline void make_fixture(const testing::TempFolder& home) {
  home.write("proj/README.md", "# fixture\nfoo\n");
  home.write("proj/f", "a b\nb:c\nx\n");
  home.write("proj/a", "a\na\nb\n");
  home.write("proj/in.txt", "in\n");
  home.write("proj/x", "x\n");
  home.write("proj/notes.md", "notes\n");
  home.write("proj/err.log", "err\n");
  home.write("proj/f.json", "{\"a\": 1}\n");
  home.write("proj/prog.awk", "{ print }\n");
  home.write("proj/s.sed", "p\n");
  home.write("proj/src/main.c", "int main(void) { return 0; }\n");
  home.write("x", "outside the project\n");
  home.write(".zelto/identity.json", "{}\n");
  home.write(".zelto/machine.json", "{}\n");
  home.write(".zelto/zelto.sqlite3", "");
  home.write(".zelto/sap/x", "");
  home.write(".zelto/workspaces/b1/notes.md", "workspace notes\n");
  home.write(".zelto-dev/plugins/x", "");
  home.write(".config/zelto/data-protection.key", "0123456789abcdef0123456789abcdef");
  std::filesystem::create_directory_symlink(home.path() / ".zelto", home.path() / "proj/evil");
  std::filesystem::create_symlink(home.path() / "proj/notes.md", home.path() / "proj/good");
  const std::string git = "cd " + testing::shell_quote((home.path() / "proj").string()) +
                          " && git init -q && git -c user.email=t@example.com -c user.name=t";
  (void)testing::run_shell_command(git + " commit -q --allow-empty -m one");
  (void)testing::run_shell_command("cd " + testing::shell_quote((home.path() / "proj").string()) +
                                   " && git add README.md src f && git -c user.email=t@example.com -c user.name=t"
                                   " commit -q -m two && git status --short > /dev/null");
}

}  // namespace zelto::local_review::rows
