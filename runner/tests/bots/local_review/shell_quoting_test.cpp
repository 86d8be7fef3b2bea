// How the three segment checks read bash's quoting: a backslash escapes the
// next character (also inside double quotes), single quotes hide
// everything up to the next single quote (a backslash inside them is
// plain), double quotes hide braces and redirections but not "$", and an
// unterminated quote hides the rest of the segment.
#include <gtest/gtest.h>

#include <string>

#include "runner/src/bots/local_review/read_only_command.hpp"
#include "runner/src/bots/local_review/shell_expansions.hpp"

namespace zelto::local_review {
namespace {

struct QuotingRow {
  std::string segment;
  bool brace;           // has_brace_expansion
  bool other_variable;  // expands_other_variables
  bool null_only;       // redirects_only_to_null
};

TEST(ShellQuoting, EachCheckReadsTheQuotesAsBashDoes) {
  const QuotingRow rows[] = {
      // Unquoted: each check sees its own construct.
      {"echo {a,b} $PWD > f", true, true, false},
      {"echo a b $HOME > /dev/null", false, false, true},
      // Escaped quotes quote nothing.
      {R"(echo \"{a,b}\")", true, false, true},
      {R"(echo \'$PWD\')", false, true, true},
      {R"(echo \" > f)", false, false, false},
      {R"(echo \{a,b} \$PWD \> f)", false, false, true},
      // After an escaped "$" the braces are a brace expansion, not a parameter.
      {R"(cat \${,/etc/passwd})", true, false, true},
      {R"(cat ${HOME} "$"{a,b})", true, false, true},
      // A backslash inside double quotes escapes a double quote.
      {R"(echo "\"{a,b} > f $PWD")", false, true, true},
      {R"(echo "\\" {a,b} > f)", true, false, false},
      // A backslash inside single quotes is plain: the quote closes.
      {R"(echo '\' {a,b} > f)", true, false, false},
      {R"(echo '\' $PWD)", false, true, true},
      // Nested quotes: the outer pair decides.
      {R"(echo "'{a,b}' > f")", false, false, true},
      {R"(echo "'$PWD'")", false, true, true},
      {R"(echo '"$PWD" {a,b} > f"')", false, false, true},
      {R"(echo '"' {a,b} '"')", true, false, true},
      {R"(echo "a'b" > f)", false, false, false},
      // Unterminated quotes hide the rest; double quotes still expand.
      {"echo '{a,b} $PWD > f", false, false, true},
      {"echo \"{a,b} > f", false, false, true},
      {"echo \"$PWD", false, true, true},
      {"echo {a,b}\\", true, false, true},
  };
  for (const QuotingRow& row : rows) {
    SCOPED_TRACE(row.segment);
    EXPECT_EQ(has_brace_expansion(row.segment), row.brace);
    EXPECT_EQ(expands_other_variables(row.segment), row.other_variable);
    EXPECT_EQ(redirects_only_to_null(row.segment), row.null_only);
  }
}

}  // namespace
}  // namespace zelto::local_review
