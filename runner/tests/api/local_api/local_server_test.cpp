// The local server at the open-file limit: clients that open sockets and
// never send a request must not keep a new client out.
#include "runner/src/api/local_api/local_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/child_test_run.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/ws_test_peers.hpp"

namespace zelto::local_api {
namespace {

using boost::asio::ip::tcp;

// Descriptors the serving child may still open once it listens: a handful
// of connections, far fewer than the idle clients.
constexpr int kSpareDescriptors = 12;
constexpr int kIdleClients = 60;

// Serves on 127.0.0.1 with the usual 30 s head limit under a low open-file
// limit; writes its port as one line, then serves until killed.
ZELTO_CHILD_BODY(LocalServerAtTheOpenFileLimit) {
  testing::AppFixture fixture;
  auto methods = std::make_shared<MethodRegistry>(standard_methods());
  testing::TestWsServer server(fixture.shared_app(), methods);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = testing::open_file_limit_leaving(kSpareDescriptors);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  // Among the test framework's own lines on standard output.
  const std::string line = "port " + std::to_string(server.port()) + "\n";
  ASSERT_EQ(::write(1, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  for (;;) ::pause();
}

TEST(LocalServer, AtTheOpenFileLimitTheLongestIdleConnectionMakesRoomForANewClient) {
  testing::StartedChild child = testing::start_child_body("LocalServerAtTheOpenFileLimit");
  ASSERT_GT(child.pid, 0);
  std::string line;
  for (char c = 0; !line.starts_with("port ") || c != '\n';) {
    if (c == '\n') line.clear();
    if (::read(child.output.get(), &c, 1) != 1) break;
    if (c != '\n') line += c;
  }
  ASSERT_TRUE(line.starts_with("port ")) << line;
  const tcp::endpoint address(boost::asio::ip::make_address("127.0.0.1"),
                              static_cast<std::uint16_t>(std::stoi(line.substr(5))));

  boost::asio::io_context context;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < kIdleClients; ++i) {
    idle.emplace_back(context);
    idle.back().connect(address);
  }
  // Without room made, this waits for the idle ones' 30 s to run out; the
  // receive limit is far shorter.
  tcp::socket probe(context);
  probe.connect(address);
  boost::asio::write(probe, boost::asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")));
  std::string answer;
  for (;;) {
    pollfd ready{probe.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) break;
    char bytes[512];
    const ssize_t got = ::recv(probe.native_handle(), bytes, sizeof bytes, 0);
    if (got <= 0) break;
    answer.append(bytes, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_TRUE(answer.ends_with("zelto")) << answer;

  ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
}

}  // namespace
}  // namespace zelto::local_api
