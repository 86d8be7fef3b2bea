// The sync socket over TLS against python3-websockets with python3's ssl
// module, certificates made by the openssl command line for each run.
#include "runner/src/devices/sync/sync_connection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/src/process/child_process.hpp"
#include "base/tests/support/bash_child.hpp"
#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::sync {
namespace {

// A test CA and two server certificates it signed: one for "localhost",
// one for another name.
struct TestCertificates {
  // Holds every key and certificate the script makes. The tests declare the certificates before
  // the server, so the server is destroyed first and the folder goes last.
  testing::TempFolder folder;

  TestCertificates() {
    const std::string dir = testing::shell_quote(folder.path().string());
    // The CA is made first because both server certificates are signed with its key. Each server
    // certificate also carries its name as a DNS subjectAltName, which is what host name checking
    // reads. With set -e a failed step ends the script, and the expectation below reports it.
    const std::string script =
        "set -e; cd " + dir +
        "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=zelto-test-ca "
        ">/dev/null 2>&1"
        "; for name in localhost other.test; do "
        "openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj /CN=$name >/dev/null 2>&1; "
        "printf 'subjectAltName=DNS:%s\\n' $name > $name.ext; "
        "openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $name.ext "
        "-out $name.pem >/dev/null 2>&1; done";
    const Result<std::string> made = testing::run_shell_command(script);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message());
  }
  std::string path(const std::string& name) const { return (folder.path() / name).string(); }
};

// The python server with one of the certificates; ends with the test.
struct TlsServer {
  process::ChildProcess child;
  std::uint16_t port = 0;

  // The child is started in the initializer list, and the body then learns its port from the first
  // line of its standard output, read one byte at a time up to the newline.
  TlsServer(const TestCertificates& certificates, const std::string& name)
      : child(spawn(certificates.path(name + ".pem"), certificates.path(name + ".key"))) {
    std::string line;
    char c = 0;
    while (::read(child.stdout_pipe().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    // If the output ends before any text, the port becomes 0, which the tests assert against
    // before they build a URL. Text that is no number makes stoi throw.
    port = static_cast<std::uint16_t>(std::stoi(line.empty() ? "0" : line));
  }
  ~TlsServer() { child.kill_tree(); }

  static process::ChildProcess spawn(const std::string& cert, const std::string& key) {
    process::SpawnOptions options;
    options.program = "/usr/bin/python3";
    options.args = {testing::source_path("runner/tests/devices/sync/outside/tls_sync_server.py").string(), cert, key};
    options.stdin_mode = process::StdinMode::pipe;
    Result<process::ChildProcess> child = process::spawn_blocking(options);
    // This runs while a member is being initialized, where a fatal gtest assertion cannot be used,
    // so a failed start is thrown and fails the test.
    if (!child.ok()) throw std::runtime_error(child.error().message());
    return std::move(*child);
  }
};

// Opens and closes one connection; a socket must end before its loop does.
Task<relay::RelayStatus> open_and_close(SyncConnectRequest request) {
  // The request is moved on into the open call. A failure to open is returned as this task's own
  // error, so callers see the connection's message and status unchanged.
  relay::RelayResult<std::unique_ptr<SyncConnection>> opened = co_await open_sync_connection(std::move(request));
  if (!opened.ok()) co_return std::move(opened).error();
  (*opened)->drop();
  co_return relay::RelayStatus(std::monostate{});
}

// A null tls leaves the client with its built-in roots; a config adds the test CA. Each call makes
// its own connection and runs it to the end in real time.
relay::RelayStatus open_at(const std::string& url, std::shared_ptr<TlsClientConfig> tls) {
  return testing::run_task_real_time(open_and_close(SyncConnectRequest{url, "Bearer t", std::move(tls), {}}));
}

TEST(SyncSocketTls, TheBuiltInRootsRefuseATestCaWhichATestMayAdd) {
  TestCertificates certificates;
  TlsServer server(certificates, "localhost");
  ASSERT_NE(server.port, 0);
  // The host must be the name in the certificate, so that the first attempt can fail only over the
  // unknown CA and the second can succeed.
  const std::string url = "wss://localhost:" + std::to_string(server.port) + "/v1/sync";

  const auto refused = open_at(url, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.starts_with("sync socket: ")) << refused.error().message;
  EXPECT_NE(refused.error().message.find("certificate verify failed"), std::string::npos) << refused.error().message;
  // The handshake fails before any HTTP answer arrives, so there is no status code to report.
  EXPECT_EQ(refused.error().status, std::nullopt);

  const std::string ca = testing::file_text(certificates.path("ca.pem"));
  const auto accepted = open_at(url, std::make_shared<TlsClientConfig>(ca));
  EXPECT_TRUE(accepted.ok()) << (accepted.ok() ? "" : accepted.error().message);
}

TEST(SyncSocketTls, ACertificateForAnotherHostIsRefused) {
  TestCertificates certificates;
  TlsServer server(certificates, "other.test");
  ASSERT_NE(server.port, 0);
  // The CA is accepted here, which leaves the name as the only mismatch: the certificate says
  // other.test and the URL says localhost.
  const std::string ca = testing::file_text(certificates.path("ca.pem"));
  const auto refused = open_at("wss://localhost:" + std::to_string(server.port) + "/v1/sync",
                               std::make_shared<TlsClientConfig>(ca));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.starts_with("sync socket: ")) << refused.error().message;
}

TEST(SyncSocketTls, ExtraRootsMustHoldACertificate) {
  // The text is checked when the config is constructed, so bad roots show up before any connection
  // is tried.
  EXPECT_THROW(TlsClientConfig("not a certificate"), std::invalid_argument);
}

}  // namespace
}  // namespace zelto::sync
