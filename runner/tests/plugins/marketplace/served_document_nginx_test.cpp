// The served-document fetch against a real web server: Debian's nginx
// (unpacked into the dependency cache by tools/setup.sh, never installed as a
// service) serving a static file gives real ETag, If-None-Match and 304
// answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/src/base/async/runtime.hpp"
#include "base/src/http/http_client.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/src/plugins/marketplace/served_document.hpp"

namespace zelto::local_api {
namespace {

// A port nobody listens on right now (nginx cannot report one it chose).
unsigned short free_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Workers run as this user, so they can read the private temporary folder
// (nginx ignores the directive when it is not started as root).
std::string current_user() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "nobody";
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// nginx on 127.0.0.1 with its own configuration, logs and pid file in a
// temporary folder; stopped when the server goes.
class NginxServer {
 public:
  NginxServer() : port_(free_port()) {
    std::filesystem::create_directories(folder_.path() / "site");
    std::filesystem::create_directories(folder_.path() / "logs");
    write_file(folder_.path() / "site" / "catalog.json", R"({"models":[]})");
    write_file(folder_.path() / "nginx.conf",
               "user " + current_user() + ";\n" + "pid " + (folder_.path() / "nginx.pid").string() + ";\n" +
                   "error_log " + (folder_.path() / "logs" / "error.log").string() + ";\n" +
                   "events {}\n"
                   "http {\n"
                   "  access_log off;\n" +
                   temp_paths() +
                   "  server {\n"
                   "    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
                   "    root " + (folder_.path() / "site").string() + ";\n"
                   "  }\n"
                   "}\n");
    // Daemonised: the command returns once nginx listens.
    started_ = std::system(command("").c_str()) == 0;
  }
  ~NginxServer() {
    if (started_) (void)std::system(command("-s stop").c_str());
  }
  bool started() const { return started_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::string command(const std::string& extra) const {
    const std::string prefix = folder_.path().string();
    return testing::test_program("nginx") + " -q -p " + prefix + " -e " + prefix + "/logs/error.log -c " + prefix +
           "/nginx.conf " + extra + " 2>/dev/null";
  }

  // Every folder nginx may create at start-up, which otherwise lies below
  // /var/lib/nginx.
  std::string temp_paths() const {
    std::string lines;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      lines += std::string("  ") + kind + "_temp_path " + (folder_.path() / "logs").string() + ";\n";
    return lines;
  }

  testing::TempFolder folder_;
  unsigned short port_;
  bool started_ = false;
};

TEST(ServedDocumentNginx, RealEntityTagsAndNotModifiedAnswers) {
  ASSERT_TRUE(std::filesystem::exists(testing::test_program("nginx")))
      << testing::test_program("nginx") << " is missing: run tools/setup.sh";
  NginxServer nginx;
  ASSERT_TRUE(nginx.started());
  Runtime runtime;
  auto client = http::HttpClient::create();
  auto fetch = [&](const std::string& path, std::optional<std::string> etag) {
    return runtime.block_on(marketplace::fetch_served_document(*client, std::move(etag), nginx.url(path)));
  };

  const auto first = fetch("/catalog.json", std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().message();
  const auto& document = std::get<marketplace::FetchedDocument>(first.value());
  EXPECT_EQ(document.body, R"({"models":[]})");
  ASSERT_TRUE(document.etag.has_value());
  EXPECT_TRUE(document.etag->starts_with("\"")) << *document.etag;

  const auto again = fetch("/catalog.json", document.etag);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again.value(), marketplace::ServedDocument(marketplace::NotModified{}));

  const auto stale = fetch("/catalog.json", std::string("\"an-older-tag\""));
  ASSERT_TRUE(stale.ok()) << stale.error().message();
  EXPECT_EQ(std::get<marketplace::FetchedDocument>(stale.value()).etag, document.etag);

  const std::string missing = nginx.url("/missing.json");
  const auto absent = fetch("/missing.json", std::nullopt);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(), missing + " answered 404 Not Found");
}

}  // namespace
}  // namespace zelto::local_api
