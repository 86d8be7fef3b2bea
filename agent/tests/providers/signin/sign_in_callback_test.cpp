/*
 * Checks the parts of a browser sign-in that need no network: the PKCE values, the raw HTTP answer
 * to the callback, and the decision drawn from its query values. The decision is a plain function
 * of the received values and the expected state.
 */
#include <gtest/gtest.h>

#include "agent/src/providers/signin/callback_answer.hpp"
#include "agent/src/providers/signin/pkce.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/base/sha256.hpp"

namespace zelto::agent {
namespace {

TEST(Pkce, FreshValuesAndTheRfcExample) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const Pkce first = new_pkce();
  const Pkce second = new_pkce();
  // Base64url without padding gives 86 characters for 64 bytes and 43 for 32 bytes, the size of a
  // SHA-256 digest.
  EXPECT_EQ(first.verifier.size(), 86u);
  EXPECT_EQ(first.challenge.size(), 43u);
  EXPECT_EQ(first.state.size(), 43u);
  for (const std::string& text : {first.verifier, first.challenge, first.state}) {
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << text;
  }
  // The hash is taken over the verifier's text, not over the bytes it encodes.
  EXPECT_EQ(first.challenge, encode_base64url(sha256(first.verifier)));
  EXPECT_NE(first.verifier, second.verifier);
  EXPECT_NE(first.state, second.state);
}

TEST(CallbackAnswer, ResponsesAndPagesByteForByte) {
  // The sizes matter because they go out as Content-Length: the 49 of the not-found page appears
  // again in the response below.
  EXPECT_EQ(kGrokSuccessPage.size(), 139u);
  EXPECT_EQ(kChatGptSuccessPage.size(), 142u);
  EXPECT_EQ(kSignInFailedPage.size(), 121u);
  EXPECT_EQ(kNotFoundPage.size(), 49u);
  EXPECT_EQ(build_callback_response(kStatusNotFound, kNotFoundPage),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 49\r\n"
            "Connection: close\r\n\r\n<!doctype html><title>Not found</title>Not found.");
  // Passing an origin adds the allow-origin line and Vary together; the response above, without
  // one, has neither.
  EXPECT_EQ(build_callback_response(kStatusOk, "x", "https://site.test"),
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: https://site.test\r\nVary: Origin\r\n"
            "Content-Type: text/html; charset=utf-8\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
}

TEST(CallbackAnswer, OutcomesInTheirOrder) {
  using Kind = CallbackOutcome::Kind;
  struct Case {
    const char* name;
    CallbackValues values;
    Kind kind;
    std::string text;
  };
  // Values are code, state and error, and are judged as error first, then state, then code. So
  // {"C", "S2"} is a mismatch despite its code. An empty code is still a code, while a missing one
  // with the right state leaves the outcome undecided.
  const Case cases[] = {
      {"an error wins over a code and the right state", {"C", "S", "access_denied"}, Kind::error,
       "Sign-in was denied: access_denied"},
      {"an error wins over a wrong state", {std::nullopt, "other", "x"}, Kind::error, "Sign-in was denied: x"},
      {"no state", {"C", std::nullopt, std::nullopt}, Kind::error, "Sign-in state mismatch"},
      {"another state", {"C", "S2", std::nullopt}, Kind::error, "Sign-in state mismatch"},
      {"a code", {"C", "S", std::nullopt}, Kind::code, "C"},
      {"an empty code counts", {"", "S", std::nullopt}, Kind::code, ""},
      {"the right state and no code", {std::nullopt, "S", std::nullopt}, Kind::undecided, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallbackOutcome outcome = decide_callback(c.values, "S");
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.text, c.text);
  }
}

}  // namespace
}  // namespace zelto::agent
