/*
 * Pins down the glob language: which whole paths a pattern matches, under which syntax options,
 * and the exact message when a pattern does not compile. The tables pass a pattern and a
 * GlobSyntax to Glob::compile and then either try paths on the result or read its error. Three
 * syntaxes are used, because backslashes and braces change their meaning between them.
 */
#include "agent/src/files/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::tools {
namespace {

// With the default syntax a backslash is an ordinary character and braces alternate: a\b matches
// itself, and {a,b}.txt matches a.txt.
constexpr GlobSyntax kFind{};
// Here a backslash takes the special meaning from the next character, and braces are ordinary:
// {a,b} matches only the text {a,b}.
constexpr GlobSyntax kIgnoreLine{.backslash_escapes = true, .alternation = false};
// Both roles are on, so an escaped comma does not split: {a,b\,c} has the two alternatives "a" and
// "b,c".
constexpr GlobSyntax kOverride{.backslash_escapes = true, .alternation = true};

TEST(Glob, MatchesWholePaths) {
  struct Case {
    const char* pattern;
    GlobSyntax syntax;
    std::vector<std::string> matching;
    std::vector<std::string> not_matching;
  };
  const Case cases[] = {
      {"**/*.ts", kFind, {"a.ts", "src/a.ts", "src/lib/util.ts", ".ts", "x/.ts"}, {"a.tsx", "a.ts/b", "a.TS"}},
      {"src/*.ts", kFind, {"src/app.ts", "src/.ts"}, {"src/lib/util.ts", "app.ts", "x/src/app.ts"}},
      {"**.ts", kFind, {"a.ts", "b.c.ts"}, {"src/a.ts"}},  // ** inside a component acts as *
      {"a**", kFind, {"a", "abc"}, {"a/b"}},
      {"**/src", kFind, {"src", "a/src", "a/b/src"}, {"src/x", "xsrc", "a/srcx"}},
      {"src", kFind, {"src"}, {"a/src", "src/a"}},
      {"**", kFind, {"a", "a/b/c", ""}, {}},
      {"a/**", kFind, {"a/b", "a/b/c"}, {"a", "ab/c"}},
      {"a/**/b", kFind, {"a/b", "a/x/b", "a/x/y/b"}, {"a/xb", "ab", "a/b/c"}},
      {"a/**/*.c", kFind, {"a/x.c", "a/b/c/x.c"}, {"b/x.c", "a/x.h"}},
      {"**/a/**", kFind, {"a/b", "x/a/b/c"}, {"a", "xa/b"}},
      {"a/**b", kFind, {"a/b", "a/xb"}, {"a/x/b"}},  // not a whole component
      {"***/x", kFind, {"x", "a/b/x"}, {"ax"}},
      {"a?c", kFind, {"abc", "a.c", "aéc"}, {"a/c", "ac", "abbc"}},
      {"lib*", kFind, {"lib", "library"}, {"lib/x", "xlib"}},
      {"*", kFind, {"a", ".hidden"}, {"a/b"}},
      {"[abc].txt", kFind, {"a.txt", "c.txt"}, {"d.txt", "ab.txt"}},
      {"[!abc].txt", kFind, {"d.txt", "é.txt"}, {"a.txt", "/.txt"}},
      {"[^abc].txt", kFind, {"d.txt"}, {"b.txt"}},
      {"[a-c]x", kFind, {"ax", "bx", "cx"}, {"dx", "-x"}},
      {"[]a]", kFind, {"]", "a"}, {"b"}},
      {"[!]]", kFind, {"a"}, {"]"}},
      {"[a-]", kFind, {"a", "-"}, {"b"}},
      {"x[/]y", kFind, {}, {"x/y"}},  // a class never matches the separator
      {"x[!a]y", kFind, {"xby"}, {"x/y"}},
      {"[[:digit:]][[:upper:]]", kFind, {"1A"}, {"A1", "1a"}},
      {"[é-ë]", kFind, {"é", "ê", "ë"}, {"e", "ì"}},
      {"{a,b}.txt", kFind, {"a.txt", "b.txt"}, {"c.txt", "{a,b}.txt"}},
      {"x{,.bak}", kFind, {"x", "x.bak"}, {"x.", "xbak"}},
      {"{a,{b,c}d}", kFind, {"a", "bd", "cd"}, {"b", "ad"}},
      {"{src,lib}/**/*.{ts,js}", kFind, {"src/a.ts", "lib/x/y.js"}, {"test/a.ts", "src/a.css"}},
      {"{**/x,y}", kFind, {"x", "a/x", "y"}, {"a/y"}},
      {"a,b}", kFind, {"a,b}"}, {"a"}},  // an unopened brace is ordinary
      {"[{]", kFind, {"{"}, {"a"}},
      {"a\\b", kFind, {"a\\b"}, {"ab"}},  // no escaping role
      {"*.TS", kFind, {"a.TS"}, {"a.ts"}},
      {"a\\*", kIgnoreLine, {"a*"}, {"ab"}},
      {"\\[a]", kIgnoreLine, {"[a]"}, {"a"}},
      {"{a,b}", kIgnoreLine, {"{a,b}"}, {"a"}},
      {"[\\]]", kIgnoreLine, {"]"}, {"\\"}},
      {"{a,b\\,c}", kOverride, {"a", "b,c"}, {"b"}},
      {"name with space", kFind, {"name with space"}, {"name"}},
      {"dot.*", kFind, {"dot.x", "dot."}, {"dotx"}},
      {"(x)+$", kFind, {"(x)+$"}, {"x", "xx"}},  // regex characters are ordinary
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern, c.syntax);
    // An assertion, since the loops below dereference the compiled glob.
    ASSERT_TRUE(glob.ok()) << c.pattern << ": " << glob.error().message();
    for (const auto& path : c.matching) EXPECT_TRUE(glob->matches(path)) << c.pattern << " should match " << path;
    for (const auto& path : c.not_matching) {
      EXPECT_FALSE(glob->matches(path)) << c.pattern << " should not match " << path;
    }
  }
}

TEST(Glob, NamesThatAreNotUtf8MatchByTheirReplacedForm) {
  auto star = Glob::compile("a?*.o");
  ASSERT_TRUE(star.ok());
  // Neither byte can occur in UTF-8, so the name is matched as "a", two replacement characters and
  // ".o". The ? takes the first and the * the second.
  EXPECT_TRUE(star->matches("a\xff\xfe.o"));
  auto suffix = Glob::compile("*.o");
  ASSERT_TRUE(suffix.ok());
  EXPECT_TRUE(suffix->matches("\xff.o"));
}

TEST(Glob, RefusesWhatDoesNotCompile) {
  struct Case {
    const char* pattern;
    GlobSyntax syntax;
    const char* error;
  };
  // In "[]" the bracket right after the opening one is a member, so the class is still open at the
  // end. In "{a,{b}" the single closing brace ends the inner group and leaves the outer one open.
  // The long pattern has 13 pairs, which make 2^13 = 8192 alternatives; 12 pairs would give
  // exactly 4096 and stay within the limit.
  const Case cases[] = {
      {"[abc", kFind, "error parsing glob '[abc': unclosed character class; missing ']'"},
      {"[]", kFind, "error parsing glob '[]': unclosed character class; missing ']'"},
      {"a{b,c", kFind, "error parsing glob 'a{b,c': unclosed alternation; missing '}'"},
      {"{a,{b}", kFind, "error parsing glob '{a,{b}': unclosed alternation; missing '}'"},
      {"[z-a]", kFind, "error parsing glob '[z-a]': invalid range z-a"},
      {"[[:word:]]", kFind, "error parsing glob '[[:word:]]': unknown character class [:word:]"},
      {"a\\", kIgnoreLine, "error parsing glob 'a\\': dangling '\\'"},
      {"{a,b}{c,d}{e,f}{g,h}{i,j}{k,l}{m,n}{o,p}{q,r}{s,t}{u,v}{w,x}{y,z}", kFind,
       "error parsing glob '{a,b}{c,d}{e,f}{g,h}{i,j}{k,l}{m,n}{o,p}{q,r}{s,t}{u,v}{w,x}{y,z}': "
       "more than 4096 alternatives"},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern, c.syntax);
    // The error may be read only after a failure, so a pattern that compiles must end the test
    // here.
    ASSERT_FALSE(glob.ok()) << c.pattern;
    // The whole message is compared, including the quoted pattern, so any rewording has to be made
    // here too.
    EXPECT_EQ(glob.error().message(), c.error);
  }
  // A brace that alternation does not read is an ordinary character.
  EXPECT_TRUE(Glob::compile("a{b,c", kIgnoreLine).ok());
}

}  // namespace
}  // namespace zelto::tools
