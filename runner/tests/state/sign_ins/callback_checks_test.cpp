/*
 * Holds the two callback checks to tables of expected answers, then compares the loopback check
 * with Node's URL class. The loopback table serves both the direct test and the comparison, so a
 * case added there is checked twice. For the comparison the inputs go to a temporary JSON file, a
 * small script prints one digit per input, and position alone ties a digit to its input. It needs
 * node on the path and a POSIX shell.
 */
#include "runner/src/state/sign_ins/callback_checks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/support/temp_folder.hpp"

namespace zelto::sign_ins {
namespace {

struct UrlCase {
  std::string_view text;
  // The expected answer of the check under test; in the error table it means that an error
  // parameter is found.
  bool accepted;
};

// The documented cases and the corners of URL parsing they rest on.
constexpr UrlCase loopback_cases[] = {
    {"http://127.0.0.1:555/callback", true},
    {"HTTP://127.0.0.1:555/callback", true},
    {"http://127.1:555/callback", true},
    {"http://127.0.0.1:0/callback", true},
    {"http://127.0.0.1:65535/callback", true},
    {"http://0x7f.0.0.1:555/callback", true},
    {"http://0177.0.0.1:555/callback", true},
    {"http://2130706433:555/callback", true},
    {"http://127.0.0.1.:555/callback", true},
    {"http://%31%32%37.0.0.1:555/callback", true},
    {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1:555/callback", true},
    {"http:\\\\127.0.0.1:555\\callback", true},
    {"http:127.0.0.1:555/callback", true},
    {"http://127.0.0.1:555/a/../callback", true},
    {"http://127.0.0.1:555/./callback", true},
    {"http://127.0.0.1:555/%2e/callback", true},
    {"http://127.0.0.1:0555/callback", true},
    {"  http://127.0.0.1:555/callback\n", true},
    {"http://127.0.0.1:5\t55/callback", true},
    {"http://@127.0.0.1:555/callback", true},
    {"http://:@127.0.0.1:555/callback", true},
    {"http://127.0.0.1:80/callback", false},
    {"http://127.0.0.1:080/callback", false},
    {"http://127.0.0.1/callback", false},
    {"http://127.0.0.1:/callback", false},
    {"http://127.0.0.1:65536/callback", false},
    {"http://127.0.0.1:5x5/callback", false},
    {"http://localhost:555/callback", false},
    {"http://[::1]:555/callback", false},
    {"https://127.0.0.1:555/callback", false},
    {"http://127.0.0.2:555/callback", false},
    {"http://127.0.0.256:555/callback", false},
    {"http://127.0.0.1.1:555/callback", false},
    {"http://127.0.0.1:555/callback/", false},
    {"http://127.0.0.1:555/Callback", false},
    {"http://127.0.0.1:555/", false},
    {"http://127.0.0.1:555", false},
    {"http://127.0.0.1:555/callback?x=1", false},
    {"http://127.0.0.1:555/callback?", false},
    {"http://127.0.0.1:555/callback#", false},
    {"http://user@127.0.0.1:555/callback", false},
    {"http://:secret@127.0.0.1:555/callback", false},
    {"/callback", false},
    {"", false},
    {"127.0.0.1:555/callback", false},
    {"http://", false},
    {"http://:555/callback", false},
};

TEST(CallbackChecksTest, LoopbackCallbackUrls) {
  for (const UrlCase& c : loopback_cases) EXPECT_EQ(is_loopback_callback_url(c.text), c.accepted) << c.text;
}

// The parameter name must be exactly "error", in lower case and not percent-encoded; its value may
// be empty or missing. Only the first '?' starts the query, so "a=1?error=2" is one parameter
// named a.
TEST(CallbackChecksTest, CallbackErrors) {
  constexpr UrlCase cases[] = {
      {"/callback?error=access_denied&state=xyz", true},
      {"/callback?state=xyz&error=", true},
      {"/callback?state=xyz&error", true},
      {"/callback?code=abc&state=xyz", false},
      {"/callback?errors=1", false},
      {"/callback?error_description=x", false},
      {"/callback?ERROR=x", false},
      {"/callback?%65rror=x", false},
      {"/callback?x=error", false},
      {"/callback", false},
      {"/error", false},
      {"/callback?", false},
      {"/callback?&&error", true},
      {"/callback?a=1?error=2", false},
      {"/callback?state=xyz&error=x#top", true},
      {"http://127.0.0.1:555/callback?error=access_denied", true},
  };
  for (const UrlCase& c : cases) EXPECT_EQ(callback_has_error(c.text), c.accepted) << c.text;
}

// Node's WHATWG URL as the oracle: the documented cases and generated host,
// port and path variants must get the same answer from both.
TEST(CallbackChecksTest, AgreesWithNodesUrlParser) {
  // A missing node fails the test here instead of skipping it.
  ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0) << "node is not installed: run tools/setup.sh";
  std::vector<std::string> inputs;
  for (const UrlCase& c : loopback_cases) inputs.emplace_back(c.text);
  // Short forms let the last number fill the remaining bytes, as in 127.1. Near misses sit beside
  // them: 09 is no octal number, and 4294967296 is 2^32, one past the largest address.
  const char* hosts[] = {"127.0.0.1", "127.1", "127.0.1", "0x7F000001", "0x7f.1", "017700000001", "127.00.0.01",
                         "127.0.0.0x1", "127.0.0.1.", "127..0.1", "%37f.1", "LOCALHOST", "127.0.0.1%2e",
                         "1.127.0.0.1", "0x", "127.0.0.09", "4294967295", "4294967296", "127.0.0.1 "};
  // ":00080" is port 80 once its zeros go, and 65536 is one past the range.
  const char* ports[] = {"", ":", ":0", ":80", ":81", ":00080", ":65535", ":65536", ":99999999999"};
  // "/callback/." ends as "/callback/" and "/callback/.." as "/", while "%62" stays encoded in a
  // parsed path, so none of these three is /callback.
  const char* paths[] = {"/callback", "\\callback", "/x/../callback", "/callback/.", "/callback/..", "/%2E/callback",
                         "/.%2e/callback", "//callback", "/callback?", "/callback#x", "/call%62ack"};
  for (const char* host : hosts) {
    for (const char* port : ports) {
      // 19 hosts, 9 ports and 11 paths add 1881 inputs to the table's.
      for (const char* path : paths) inputs.push_back(std::string("http://") + host + port + path);
    }
  }
  testing::TempFolder folder;
  const auto input_path = folder.path() / "inputs.json";
  {
    // The block closes the stream, and so flushes it, before node reads the file.
    std::ofstream out(input_path);
    out << "[";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      out << (i ? "," : "") << "\"";
      // Unsigned, because a UTF-8 byte such as 0xEF could be negative as plain char and would then
      // be taken for a control character below.
      for (const unsigned char c : inputs[i]) {
        if (c == '"' || c == '\\') out << '\\' << c;
        else if (c < 0x20) out << "\\u00" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
        else out << c;
      }
      out << "\"";
    }
    out << "]";
  }
  const auto script_path = folder.path() / "oracle.js";
  {
    std::ofstream script(script_path);
    // An absent port and the default port both read as '' in u.port, which rules out port 80. A
    // text that does not parse throws, and the catch leaves its answer at 0.
    script << R"(const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
for (const text of inputs) {
  let ok = false;
  try {
    const u = new URL(text);
    // The whole serialization: an empty query or fragment shows in it.
    ok = u.port !== '' && u.href === 'http://127.0.0.1:' + u.port + '/callback';
  } catch (e) {}
  console.log(ok ? '1' : '0');
}
)";
  }
  const std::string command = "node " + script_path.string() + " " + input_path.string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (const std::size_t read = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  // Waits for node to end; a script that threw gives a nonzero status here.
  ASSERT_EQ(pclose(pipe), 0);
  std::vector<bool> expected;
  for (const char c : output) {
    if (c == '0' || c == '1') expected.push_back(c == '1');
  }
  // One missing answer would shift all later ones to the wrong input, and the loop below indexes
  // both lists alike.
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(is_loopback_callback_url(inputs[i]), expected[i]) << inputs[i];
  }
}

}  // namespace
}  // namespace zelto::sign_ins
