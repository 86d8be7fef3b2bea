/*
 * Checks how an error gathers context and is printed, and how Result and Status carry it to a
 * caller. Adding context puts a new message on top and pushes the old one to the front of the
 * causes, so they read from the outermost to the root. full_text joins that chain on one line,
 * while error_report lays it out over several.
 */
#include "base/src/base/error.hpp"

#include <gtest/gtest.h>

#include "base/src/base/result.hpp"

namespace zelto {
namespace {

TEST(Error, ContextMovesTheMessageIntoTheChain) {
  const Error root("connection refused");
  const Error wrapped = root.context("reaching the relay").context("saving credentials");
  EXPECT_EQ(wrapped.message(), "saving credentials");
  EXPECT_EQ(wrapped.causes(), (std::vector<std::string>{"reaching the relay", "connection refused"}));
  EXPECT_EQ(wrapped.full_text(), "saving credentials: reaching the relay: connection refused");
}

// The whole text before the colon has to be one lower-case word with underscores. A space, a
// capital, an empty prefix or a missing colon gives an empty code.
TEST(Error, CodeIsTheSnakeCaseWordBeforeTheColon) {
  struct Case {
    const char* message;
    const char* code;
  } cases[] = {
      {"bad_request: Missing id", "bad_request"},
      {"sap_not_set_up: Connect first", "sap_not_set_up"},
      {"Unknown chat", ""},
      {"Cannot bind 127.0.0.1:4862: in use", ""},
      {": nothing before", ""},
      {"Bad_request: capital", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(c.message).code(), c.code) << c.message;
}

Result<int> parse_positive(int n) {
  if (n <= 0) return fail("not positive");
  return n;
}

Result<int> doubled(int n) {
  // On failure this returns the error from doubled at once, so the next line only sees a positive
  // value.
  const int value = ZELTO_TRY(parse_positive(n));
  return value * 2;
}

TEST(Result, TryPropagatesTheError) {
  EXPECT_EQ(*doubled(4), 8);
  const auto failed = doubled(-1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "not positive");
  EXPECT_EQ(std::move(failed).value_or(0), 0);
}

TEST(Result, StatusCarriesOnlyTheError) {
  Status good;
  EXPECT_TRUE(good.ok());
  Status bad = fail("disk full");
  bad = std::move(bad).context("writing settings");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "writing settings");
  EXPECT_EQ(bad.error().causes().front(), "disk full");
}

TEST(Error, PrintErrorWritesTheCausesAfterCausedBy) {
  ::testing::internal::CaptureStderr();
  print_error(Error("io failure").context("saving credentials"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: saving credentials\n\nCaused by:\n    io failure\n");
}

// A single cause is indented without a number; several are numbered from 0, and the further lines
// of a cause line up under its text.
TEST(Error, ReportNumbersSeveralCausesAndIndentsTheirLines) {
  struct Case {
    Error error;
    const char* report;
  } cases[] = {
      {Error("Unknown chat"), "Error: Unknown chat\n"},
      {Error("first\nsecond").context("top"), "Error: top\n\nCaused by:\n    first\n    second\n"},
      {Error("root").context("middle").context("top"),
       "Error: top\n\nCaused by:\n    0: middle\n    1: root\n"},
      {Error("root\ndetail").context("middle").context("top"),
       "Error: top\n\nCaused by:\n    0: middle\n    1: root\n       detail\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_report(c.error), c.report) << c.error.full_text();
  Error many("cause 0");
  // "cause 0" is the message itself, so cause 1 is number 0 and cause 11 is number 10. Numbers are
  // right-aligned, so the two-digit one starts a column earlier.
  for (int i = 1; i <= 11; ++i) many.caused_by("cause " + std::to_string(i));
  EXPECT_NE(error_report(many).find("\n    9: cause 10\n   10: cause 11\n"), std::string::npos);
}

}  // namespace
}  // namespace zelto
