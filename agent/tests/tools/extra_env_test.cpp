/*
 * Checks how apply_extra_env changes an Environment: which base PATH the extra folders are put in
 * front of, when PATH is left alone, and how variables given twice are resolved.
 */
#include "agent/src/tools/extra_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelto::tools {
namespace {

TEST(ApplyExtraEnv, Table) {
  // A std::string must not be built from a null pointer, hence the fallback.
  const std::string own_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* name;
    ExtraEnv extra;
    process::EnvPairs login;
    std::optional<std::string> path;
  } const cases[] = {
      {"nothing to prepend leaves PATH", {{}, {}}, {{"PATH", "/x"}}, "/start"},
      {"prepended before the login PATH", {{}, {"/a", "/b c"}}, {{"PATH", "/x:/y"}}, "/a:/b c:/x:/y"},
      {"the last login PATH pair", {{}, {"/a"}}, {{"PATH", "/x"}, {"PATH", "/y"}}, "/a:/y"},
      {"else this process's PATH", {{}, {"/a"}}, {{"Path", "/x"}}, "/a:" + own_path},
      {"a folder holding a colon cannot be written", {{}, {"/a", "/b:c"}}, {{"PATH", "/x"}}, "/start"},
      {"empty folders are skipped", {{}, {"", "/a"}}, {{"PATH", "/x"}}, "/a:/x"},
      {"an empty base adds no entry", {{}, {"/a"}}, {{"PATH", ""}}, "/a"},
  };
  for (const auto& c : cases) {
    process::Environment env;
    // A value that no row uses as a base, so seeing it afterwards means PATH was not touched. One
    // folder with a colon is enough for that, even beside a usable one.
    env.set("PATH", "/start");
    apply_extra_env(env, c.extra, c.login);
    EXPECT_EQ(env.get("PATH"), c.path) << c.name;
  }
}

TEST(ApplyExtraEnv, SetsVariablesInOrder) {
  process::Environment env;
  env.set("KEEP", "1");
  env.set("A", "old");
  apply_extra_env(env, {{{"A", "new"}, {"B", "x=y"}, {"A", "newer"}}, {}}, {});
  // The later A wins but keeps the place of the first, and a value may itself hold an equals sign.
  EXPECT_EQ(env.entries(), (std::vector<std::string>{"KEEP=1", "A=newer", "B=x=y"}));
}

}  // namespace
}  // namespace zelto::tools
