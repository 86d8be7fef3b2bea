// Which failed connections ask for a sign-in or another attempt, and when a
// saved token runs out.
#include "runner/src/plugins/mcp/connection_judgement.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/src/json/parse.hpp"

namespace zelto::mcp {
namespace {

// Builds connection errors by hand, without a network, and asks the judging functions about them.
// An error comes in two shapes: a transport failure with a list of typed causes, or a plain
// message without causes, which can be judged by its words alone. The last test does the same for
// the JSON of a saved sign-in.
McpError transport(std::vector<TransportCause> causes, std::string message = "transport failed") {
  return McpError{.kind = McpErrorKind::transport, .message = std::move(message), .code = {}, .causes = std::move(causes)};
}

// Has no causes, so a row built with it tests the reading of the message text.
McpError plain(std::string message) { return protocol_error(std::move(message)); }

TransportCause status(int code) {
  return TransportCause{.kind = TransportCauseKind::http_status, .text = "HTTP status", .status = code, .challenge = {}};
}

TransportCause of_kind(TransportCauseKind kind, std::string challenge = {}) {
  return TransportCause{.kind = kind, .text = "cause", .status = {}, .challenge = std::move(challenge)};
}

TEST(ConnectionJudgement, FindsTheSignInChallenge) {
  struct Case {
    const char* name;
    McpError error;
    std::optional<std::string> challenge;
  };
  // There are three answers: nothing means no sign-in is asked for, an empty text means one is
  // needed but the server sent no challenge, and any other text is the challenge itself. In the
  // first row it sits in the second cause, so looking at the first alone is not enough. A bare 403
  // does not ask for a sign-in.
  const std::vector<Case> cases = {
      {"auth required", transport({of_kind(TransportCauseKind::other), of_kind(TransportCauseKind::auth_required, "Bearer realm=\"x\"")}),
       "Bearer realm=\"x\""},
      {"insufficient scope", transport({of_kind(TransportCauseKind::insufficient_scope, "Bearer scope=\"repo\"")}),
       "Bearer scope=\"repo\""},
      {"401 cause", transport({status(401)}), ""},
      {"403 cause", transport({status(403)}), std::nullopt},
      {"own text", plain("Server says: Auth Required"), ""},
      {"own text 401", plain("got 401 Unauthorized back"), ""},
      {"unrelated", plain("connection refused"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(is_auth_required_error(c.error), c.challenge) << c.name;
}

TEST(ConnectionJudgement, TellsWhichFailuresAreWorthAnotherAttempt) {
  struct Case {
    const char* name;
    McpError error;
    bool retry;
  };
  // A message with HTTP 501 is final by itself, but the words "error sending request" in the same
  // message make it worth another attempt.
  std::vector<Case> cases = {
      {"time-out", transport({of_kind(TransportCauseKind::time_out)}), true},
      {"refused", transport({of_kind(TransportCauseKind::connect_failure)}), true},
      {"text HTTP 503", plain("server answered HTTP 503 Service Unavailable"), true},
      {"text HTTP 501", plain("server answered HTTP 501 Not Implemented"), false},
      {"text HTTP 501 and sending", plain("HTTP 501; error sending request"), true},
      {"cause text", transport({of_kind(TransportCauseKind::other)}, "x"), false},
  };
  // Among server errors 501 stands apart, since a method that is not implemented will not appear
  // on a second try. Of the client errors here, only 408 and 429 may pass with time.
  for (int code : {408, 429, 500, 502, 503, 599}) cases.push_back({"retryable status", transport({status(code)}), true});
  for (int code : {501, 404, 400}) cases.push_back({"final status", transport({status(code)}), false});
  for (const Case& c : cases) EXPECT_EQ(is_retryable_connect_error(c.error), c.retry) << c.name << " " << c.error.text();
}

TEST(ConnectionJudgement, ComputesASavedTokensExpiry) {
  struct Case {
    const char* saved;
    std::optional<double> expiry;
  };
  // The expiry is signed_in_at plus expires_in: 1000.5 + 3600 gives 4600.5. A lifetime of zero or
  // less, one given as text, or a missing sign-in time gives no expiry at all, and so does JSON of
  // the wrong shape.
  const std::vector<Case> cases = {
      {R"({"signed_in_at":1000.5,"tokens":{"access_token":"a","expires_in":3600}})", 4600.5},
      {R"({"signed_in_at":1000,"tokens":{"expires_in":1.5}})", 1001.5},
      {R"({"signed_in_at":1000,"tokens":{"expires_in":0}})", std::nullopt},
      {R"({"signed_in_at":1000,"tokens":{"expires_in":-5}})", std::nullopt},
      {R"({"signed_in_at":1000,"tokens":{"expires_in":"3600"}})", std::nullopt},
      {R"({"tokens":{"expires_in":3600}})", std::nullopt},
      {R"({"signed_in_at":1000,"tokens":"x"})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_saved_token_expiry(*json::parse(c.saved)), c.expiry) << c.saved;
}

}  // namespace
}  // namespace zelto::mcp
