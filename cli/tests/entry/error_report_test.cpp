// The error report: the message, then its causes in the shape people know.
#include <gtest/gtest.h>

#include "cli/src/entry/error_report.hpp"

namespace zelto::cli {
namespace {

TEST(ErrorReport, CausesAreIndentedAndNumberedWhenSeveral) {
  struct Case {
    Error error;
    std::string text;
  };
  // Each context() wraps what is there, so the one added last is the message: b, then a, then msg
  // prints msg with causes a and b. Numbers appear from two causes on. Further lines of a cause
  // line up with its text, four spaces in without a number and seven in after "1: ".
  const std::vector<Case> cases = {
      {Error("msg"), "Error: msg\n"},
      {Error("cause").context("msg"), "Error: msg\n\nCaused by:\n    cause\n"},
      {Error("b").context("a").context("msg"), "Error: msg\n\nCaused by:\n    0: a\n    1: b\n"},
      {Error("line one\nline two").context("msg"), "Error: msg\n\nCaused by:\n    line one\n    line two\n"},
      {Error("b\nmore").context("a").context("msg"),
       "Error: msg\n\nCaused by:\n    0: a\n    1: b\n       more\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_report_text(c.error), c.text);
}

}  // namespace
}  // namespace zelto::cli
