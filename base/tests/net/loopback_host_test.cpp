/*
 * Checks which URL texts count as naming a loopback host, and how an authority and a URL head are
 * cut into parts. One table drives is_loopback_url and a second drives split_host_and_port; a
 * single URL then goes through split_url_head. Nothing here opens a socket or resolves a name, so
 * each verdict rests on the text alone.
 */
#include "base/src/net/loopback_host.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zelto::net {
namespace {

TEST(LoopbackHost, OnlyTheWholeTextOfALoopbackHostPasses) {
  const struct Case {
    std::string_view url;
    bool loopback;
  } cases[] = {
      {"http://localhost", true},
      {"HTTP://LOCALHOST:1", true},
      {"https://LocalHost:5173/page?q=1#top", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:4862/ws", true},
      {"https://127.255.255.255:65535", true},
      {"ws://127.0.0.0", true},
      {"http://127.10.200.3?x", true},
      {"http://[::1]", true},
      {"http://[::1]:8080/x", true},
      {"chrome-extension+x.1://localhost", true},

      // Names anyone can register that begin like a loopback host.
      {"http://127.0.0.1.evil.example", false},
      {"http://127.0.0.1evil.com", false},
      {"https://127.0.0.5.example.com:8443", false},
      {"http://[::1].evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://localhost.", false},
      {"http://127.0.0.1.", false},
      // The host after user-info is another one.
      {"http://127.0.0.1:80@evil.example", false},
      {"http://localhost@127.0.0.1", false},
      {"http://127.0.0.1\\@evil.example", false},
      // Spellings a parser may turn into 127.0.0.1 or not.
      {"http://127.0.0.1%2eevil.example", false},
      {"http://%31%32%37.0.0.1", false},
      {"http://127.1", false},
      {"http://2130706433", false},
      {"http://0x7f.0.0.1", false},
      {"http://0127.0.0.1", false},
      {"http://127.0.0.01", false},
      {"http://127.0.0.256", false},
      {"http://127.0.0.1.1", false},
      {"http://127..0.1", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://[0:0:0:0:0:0:0:1]", false},
      {"http://[::2]", false},
      {"http://::1", false},
      {"http://128.0.0.1", false},
      {"http://example.com", false},
      // Not a URL head of the accepted form.
      {"", false},
      {"null", false},
      {"localhost:80", false},
      {"//localhost", false},
      {"http:localhost", false},
      {"http:/localhost", false},
      {"1http://localhost", false},
      {"ht tp://localhost", false},
      {"http://", false},
      {"http://:80", false},
      {"http://localhost:", false},
      {"http://localhost:1x", false},
      {"http://localhost:65536", false},
      {"http://localhost:000080", false},
      {"http://localhost:80:80", false},
      {"http://[::1", false},
      {"file:///etc/passwd", false},
  };
  // The URL is printed on a mismatch, since the line number is the same for each row.
  for (const Case& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(LoopbackHost, HostAndPortSplit) {
  const struct Case {
    std::string_view authority;
    // When this is false the host and port of the row are not compared; their empty strings are
    // fillers.
    bool splits;
    std::string_view host;
    std::string_view port;
  } cases[] = {
      {"localhost", true, "localhost", ""},
      {"127.0.0.1:4862", true, "127.0.0.1", "4862"},
      {"[::1]:0", true, "[::1]", "0"},
      {"", true, "", ""},
      {"a@localhost", false, "", ""},
      {"localhost:", false, "", ""},
      {"[::1]x", false, "", ""},
      {"localhost:99999", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authority);
    const auto split = split_host_and_port(c.authority);
    // A mismatch ends the test here, before a missing result could be dereferenced below.
    ASSERT_EQ(split.has_value(), c.splits);
    if (!split) continue;
    EXPECT_EQ(split->host, c.host);
    // A missing port reads as empty here. The two can't be confused, because "localhost:" must
    // fail to split.
    EXPECT_EQ(split->port.value_or(""), c.port);
  }
  // The brackets stay part of the host, and path, query and fragment stay together in rest.
  const auto head = split_url_head("https://[::1]:8443/a?b#c");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->scheme, "https");
  EXPECT_EQ(head->authority.host, "[::1]");
  EXPECT_EQ(head->rest, "/a?b#c");
}

}  // namespace
}  // namespace zelto::net
