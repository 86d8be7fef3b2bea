/*
 * Checks how a path given to a tool is resolved against a working folder and the HOME variable,
 * and which extensions count as executable. The path cases change HOME for the whole process, so
 * each one runs under a HomeOverride that restores it.
 */
#include "agent/src/tool/tool_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zelto::agent {
namespace {

// Sets or unsets HOME for one test and puts the old value back.
class HomeOverride {
 public:
  // The old value is copied into a string, because the pointer from getenv may not survive setenv.
  // An unset HOME leaves saved_ empty, which tells the destructor to unset it again; an empty HOME
  // is saved and restored as empty.
  explicit HomeOverride(const char* home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (home != nullptr) {
      setenv("HOME", home, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~HomeOverride() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Trimming removes only outer white space, so "a b.txt" keeps its space. A tilde expands only
// alone or before a slash; ~name and ~\x are ordinary names. A relative HOME is itself joined to
// /work, and an unset one leaves /work.
TEST(ResolveToolPath, JoinsTrimsAndExpandsTheHomeFolder) {
  struct Case {
    const char* home;  // nullptr: unset
    const char* path;
    const char* expected;
  } cases[] = {
      {"/home/u", " rel ", "/work/rel"},
      {"/home/u", "rel/a b.txt", "/work/rel/a b.txt"},
      {"/home/u", "\xE2\x80\x83rel\xC2\xA0", "/work/rel"},  // Unicode white space
      {"/home/u", "/abs ", "/abs"},
      {"/home/u", "~", "/home/u/"},
      {"/home/u", "~/a/b", "/home/u/a/b"},
      {"/home/u", "~//a", "/home/u/a"},
      {"/home/u", "~name", "/work/~name"},
      {"/home/u", "~\\x", "/work/~\\x"},
      {"/home/u", "a\\b", "/work/a\\b"},
      {"/home/u", "", "/work/"},
      {"relative-home", "~/a", "/work/relative-home/a"},
      {nullptr, "~/a", "/work/a"},
      {nullptr, "~", "/work/"},
  };
  for (const Case& c : cases) {
    HomeOverride home(c.home);
    EXPECT_EQ(resolve_tool_path(c.path, "/work").string(), c.expected)
        << "path \"" << c.path << "\" with HOME " << (c.home ? c.home : "unset");
  }
}

TEST(IsExecutableExtension, AcceptsTheFourExtensionsInAnyCase) {
  for (const char* yes : {".com", ".exe", ".bat", ".cmd", ".EXE", ".Cmd", ".bAt"}) {
    EXPECT_TRUE(is_executable_extension(yes)) << yes;
  }
  for (const char* no : {"exe", ".exe ", " .exe", ".ps1", ".ex", "", ".", ".exee", ".\xC3\xA9xe"}) {
    EXPECT_FALSE(is_executable_extension(no)) << no;
  }
}

}  // namespace
}  // namespace zelto::agent
