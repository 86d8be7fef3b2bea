/*
 * Checks loading libcurl at run time, both the error texts when a file cannot serve as libcurl and
 * the use of the functions once it is loaded. The failure cases open a named file directly, while
 * the success case goes through the shared accessor and calls several of the loaded functions. The
 * success case needs libcurl installed, but no network.
 */
#include "base/src/http/curl_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::http {
namespace {

// The two rows fail at different stages: the first file cannot be opened at all, while the second
// opens but lacks the first function looked for. The message must tell these apart, since only the
// first is helped by installing a package.
TEST(CurlLibrary, AFileThatIsNotLibcurlIsAClearError) {
  struct Case {
    const char* file;
    std::string expected_start;
  };
  const Case cases[] = {
      {"libzelto-no-such-library.so.4",
       "Could not load libcurl for HTTP calls (install the Debian package libcurl4): libzelto-no-such-library.so.4"},
      // Loads, but is another library.
      {"libc.so.6", "libc.so.6 has no function curl_global_init"},
  };
  for (const Case& c : cases) {
    const auto opened = open_curl_library(c.file);
    ASSERT_FALSE(opened.ok()) << c.file;
    // Only the start is compared, which leaves room for further detail after it. A message shorter
    // than the expected start fails as well, since substr then returns all of it.
    EXPECT_EQ(opened.error().message().substr(0, c.expected_start.size()), c.expected_start) << c.file;
  }
}

TEST(CurlLibrary, LoadsOnceWithEveryFunction) {
  const auto first = curl_library();
  ASSERT_TRUE(first.ok()) << first.error().message();
  const CurlLibrary& curl = **first;
  // Compares addresses, not contents: a second call must return the very same function table, not
  // load a new one.
  EXPECT_EQ(*curl_library(), &curl);
  CURL* easy = curl.easy_init();
  ASSERT_NE(easy, nullptr);
  // Setting the URL only stores it in the handle; nothing connects. The check does not end the
  // test on failure, so the handle is still released below.
  EXPECT_EQ(curl.easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
  curl.easy_cleanup(easy);
  // Calls a function of the share interface too, so the check is not limited to the easy
  // functions.
  EXPECT_STREQ(curl.share_strerror(CURLSHE_OK), "No error");
}

}  // namespace
}  // namespace zelto::http
