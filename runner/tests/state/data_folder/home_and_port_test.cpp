// Choosing the data folder and the local API's port.
#include "runner/src/state/data_folder/home_and_port.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/tests/support/scoped_env.hpp"

namespace zelto::data_folder {
namespace {

using std::filesystem::path;

// An empty optional means the source was not given. That differs from one holding an empty string,
// which for the variable is a valid choice: the current folder.
struct FolderCase {
  std::string_view name;
  std::optional<path> home_option;
  std::optional<std::string> home_variable;
  std::optional<path> profile;
  path expected;
};

// The sources rank as option, variable, profile folder, then "./.zelto". Values are used byte for
// byte, so a relative path, leading blanks and bytes that are not UTF-8 all come through
// unchanged.
TEST(HomeAndPort, ChoosesTheFolder) {
  const FolderCase cases[] = {
      {"--home as given", path("/opt/z"), std::string("/ignored"), path("/home/u"), path("/opt/z")},
      {"--home relative", path("rel/z"), std::nullopt, path("/home/u"), path("rel/z")},
      {"ZELTO_HOME as given", std::nullopt, std::string("/data/z"), path("/home/u"), path("/data/z")},
      {"ZELTO_HOME keeps leading blanks", std::nullopt, std::string("  /data/z"), path("/home/u"), path("  /data/z")},
      {"ZELTO_HOME empty is the current folder", std::nullopt, std::string(""), path("/home/u"), path("")},
      {"ZELTO_HOME raw bytes", std::nullopt, std::string("/data/\xFF\xFE"), path("/home/u"), path("/data/\xFF\xFE")},
      {"the profile folder", std::nullopt, std::nullopt, path("/home/u"), path("/home/u/.zelto")},
      {"no profile folder", std::nullopt, std::nullopt, std::nullopt, path("./.zelto")},
  };
  for (const FolderCase& c : cases) {
    bool asked = false;
    // The profile folder is passed as a function, not a value, so that the test can see whether it
    // was asked for at all.
    HomeAndPortSources sources{.home_option = c.home_option,
                               .home_variable = c.home_variable,
                               .profile_folder = [&] {
                                 asked = true;
                                 return c.profile;
                               }};
    const HomeAndPort chosen = choose_home_and_port(sources);
    EXPECT_EQ(chosen.home, c.expected) << c.name;
    EXPECT_EQ(asked, !c.home_option && !c.home_variable) << c.name << ": the profile folder is asked only last";
    // No port source is set in these cases, so the default must come out whichever way the folder
    // was chosen.
    EXPECT_EQ(chosen.port, default_port) << c.name;
  }
}

TEST(HomeAndPort, ChoosesThePort) {
  struct Case {
    std::optional<std::string> variable;
    std::uint16_t expected;
  };
  // Accepts decimal digits with at most one leading plus, from 0 to 65535; leading zeros do no
  // harm, so "008080" is 8080. Anything else falls back to 4862 without an error: 65536 is one too
  // many, and blanks are not trimmed.
  const Case cases[] = {
      {std::nullopt, 4862},         {std::string("8080"), 8080},  {std::string("+8080"), 8080},
      {std::string("0"), 0},        {std::string("65535"), 65535}, {std::string("008080"), 8080},
      {std::string("-1"), 4862},    {std::string(" 8080"), 4862}, {std::string("8080 "), 4862},
      {std::string("65536"), 4862}, {std::string("80a"), 4862},   {std::string(""), 4862},
      {std::string("+"), 4862},     {std::string("++80"), 4862},  {std::string("99999999999999999999"), 4862},
      {std::string("80\xFF"), 4862}, {std::string("\xEF\xBC\x98"), 4862},  // a fullwidth digit
  };
  for (const Case& c : cases) {
    HomeAndPortSources sources{.home_option = path("/h"), .port_variable = c.variable};
    EXPECT_EQ(choose_home_and_port(sources).port, c.expected) << c.variable.value_or("(unset)");
  }
  // The option wins over a variable that is valid too.
  HomeAndPortSources with_option{.home_option = path("/h"), .port_option = 9000, .port_variable = "8080"};
  EXPECT_EQ(choose_home_and_port(with_option).port, 9000);
  // Zero is a port that was given, not a missing one. A test for a non-zero value instead of a
  // present one would wrongly pick 8080.
  HomeAndPortSources option_zero{.home_option = path("/h"), .port_option = 0, .port_variable = "8080"};
  EXPECT_EQ(choose_home_and_port(option_zero).port, 0);
}

// The real environment: each test runs in a process of its own.
TEST(HomeAndPort, ReadsTheEnvironment) {
  // The byte 0xFF is not valid UTF-8 and must survive the way from the environment into the path.
  const testing::ScopedEnv zelto_home("ZELTO_HOME", "/tmp/z\xFF");
  const testing::ScopedEnv zelto_port("ZELTO_PORT", "+7000");
  const testing::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(resolve_home_and_port(std::nullopt, std::nullopt), (HomeAndPort{path("/tmp/z\xFF"), 7000}));
  // Both variables are still set here, so this shows the arguments going first.
  EXPECT_EQ(resolve_home_and_port(path("/o"), 1), (HomeAndPort{path("/o"), 1}));
  zelto_home.set(std::nullopt);
  zelto_port.set(std::nullopt);
  EXPECT_EQ(resolve_home_and_port(std::nullopt, std::nullopt), (HomeAndPort{path("/home/someone/.zelto"), 4862}));
  // An empty HOME is passed over for the user database's entry.
  home.set("");
  // The entry depends on the user running the test, so only the shape of the result is checked: an
  // absolute path that ends in ".zelto". Had the empty HOME been used, the path would be relative.
  const HomeAndPort from_passwd = resolve_home_and_port(std::nullopt, std::nullopt);
  EXPECT_EQ(from_passwd.home.filename(), ".zelto");
  EXPECT_TRUE(from_passwd.home.is_absolute()) << from_passwd.home;
}

}  // namespace
}  // namespace zelto::data_folder
