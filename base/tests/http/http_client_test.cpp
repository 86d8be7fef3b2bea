#include "base/src/http/http_client.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <vector>

#include "base/src/base/async/race.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/strand.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeProviderServer;
using testing::FakeReply;

// Real time for the client's own limits: the loop's manual clock jumps
// whenever the loop waits, and here it waits for the server's thread.
std::shared_ptr<HttpClient> real_time_client(HttpClientOptions options = {}) {
  options.clock = &system_clock();
  return HttpClient::create(options);
}

struct Reply {
  std::uint16_t status = 0;
  ResponseHeaders headers;
  std::string body;
  std::string failure;  // of the send, or of a body read
};

// Sends and reads the whole body.
Task<Reply> fetch(std::shared_ptr<HttpClient> client, HttpRequest request, CancellationToken abort = {}) {
  Reply reply;
  auto response = co_await client->send(std::move(request), abort);
  if (!response.ok()) {
    reply.failure = response.error().message();
    co_return reply;
  }
  reply.status = (*response)->head().status;
  reply.headers = (*response)->head().headers;
  for (;;) {
    auto chunk = co_await (*response)->read_chunk(abort);
    if (!chunk.ok()) {
      reply.failure = chunk.error().message();
      break;
    }
    if (!*chunk) break;
    reply.body += **chunk;
  }
  co_return reply;
}

HttpRequest post(std::string url, std::vector<HeaderLine> headers, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

TEST(HttpClient, SendsExactlyTheCallersHeaderLinesPlusHostAndContentLength) {
  struct Case {
    const char* name;
    std::size_t body_size;
    std::vector<HeaderLine> headers;
  };
  const std::vector<HeaderLine> plain = {{"x-api-key", "k"}, {"anthropic-version", "2023-06-01"},
                                         {"User-Agent", "zelto-agent/0.1.9"}, {"Content-Type", "application/json"}};
  std::vector<HeaderLine> with_accept = plain;
  with_accept.insert(with_accept.begin() + 2, HeaderLine{"Accept", "text/event-stream"});
  const Case cases[] = {
      {"10 bytes", 10, plain},
      {"10 bytes with Accept", 10, with_accept},
      {"2 MiB", 2 * 1024 * 1024, plain},
      {"2 MiB with Accept", 2 * 1024 * 1024, with_accept},
      {"no content type", 10, {{"X-Trace", "1"}}},
      {"a repeated line goes out twice, in order", 10, {{"x-a", "1"}, {"x-b", "2"}, {"x-a", "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProviderServer server({FakeReply::with_body(200, "ok")});
    testing::TestLoop loop;
    const std::string body(c.body_size, 'b');
    const Reply reply = loop.run(fetch(real_time_client(), post(server.url() + "/v1/messages", c.headers, body)));
    EXPECT_EQ(reply.failure, "");
    EXPECT_EQ(reply.body, "ok");
    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(testing::caller_header_lines(request), c.headers);
    std::vector<std::string> added;
    for (const auto& line : request.headers)
      if (line.name == "Host" || line.name == "Content-Length") added.push_back(line.name + ": " + line.value);
    EXPECT_EQ(added, (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                               "Content-Length: " + std::to_string(c.body_size)}));
  }
}

TEST(HttpClient, GetWithoutBodySendsOnlyHost) {
  FakeProviderServer server({FakeReply::with_body(200, "")});
  testing::TestLoop loop;
  HttpRequest request;
  request.url = server.url() + "/doc?x=1";
  request.headers = {{"Empty", ""}};
  const Reply reply = loop.run(fetch(real_time_client(), request));
  EXPECT_EQ(reply.failure, "");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/doc?x=1");
  EXPECT_EQ(testing::caller_header_lines(seen), (std::vector<HeaderLine>{{"Empty", ""}}));
}

TEST(HttpClient, ResponseHeadersAreLowerCasedWithRawValuesAndTheBodyComesInPieces) {
  FakeReply answer = FakeReply::event_stream({"data: a\n\n", "data: b\n\n", "data: c\n\n"});
  answer.status = 201;
  answer.headers = {{"Content-Type", "text/event-stream"}, {"X-Request-Id", "  req\x01 1  "}, {"Retry-After", "3"}};
  FakeProviderServer server({answer});
  testing::TestLoop loop;
  const Reply reply = loop.run(fetch(real_time_client(), post(server.url(), {}, "{}")));
  EXPECT_EQ(reply.failure, "");
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "data: a\n\ndata: b\n\ndata: c\n\n");
  ASSERT_TRUE(reply.headers.count("x-request-id"));
  EXPECT_EQ(reply.headers.find("x-request-id")->first, "x-request-id");
  EXPECT_EQ(reply.headers.find("x-request-id")->second, "req\x01 1");
  EXPECT_EQ(reply.headers.find("Retry-After")->second, "3");
}

TEST(HttpClient, RedirectsAreAnsweredNotFollowed) {
  FakeProviderServer server({FakeReply::with_body(302, "moved", {{"Location", "/elsewhere"}})});
  testing::TestLoop loop;
  const Reply reply = loop.run(fetch(real_time_client(), post(server.url(), {}, "{}")));
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.body, "moved");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, FailuresAreToldWithoutSecretsOrHeaderValues) {
  // A port that was just free: nothing listens there.
  std::uint16_t closed_port;
  { closed_port = FakeProviderServer().port(); }
  struct Case {
    const char* name;
    HttpRequest request;
    std::string begins;
    std::vector<std::string> never;
  };
  std::vector<Case> cases;
  cases.push_back({"closed port, secrets in the URL",
                   post("http://user:hunter2@127.0.0.1:" + std::to_string(closed_port) + "/v1?key=sk-secret", {}, "{}"),
                   "Failed to connect to 127.0.0.1 port " + std::to_string(closed_port),
                   {"hunter2", "sk-secret", "user"}});
  cases.push_back({"a scheme other than http and https", post("ftp://127.0.0.1/x", {}, "{}"), "", {}});
  cases.push_back({"header value with a line break",
                   post("http://127.0.0.1:1/", {{"x-api-key", "sk-a\r\nInjected: 1"}}, "{}"),
                   "Invalid value for header x-api-key", {"sk-a", "Injected"}});
  cases.push_back({"header value with NUL", post("http://127.0.0.1:1/", {{"x-k", std::string("a\0b", 3)}}, "{}"),
                   "Invalid value for header x-k", {}});
  cases.push_back({"header name that is not a token", post("http://127.0.0.1:1/", {{"bad name", "v"}}, "{}"),
                   "Invalid header name \"bad name\"", {}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestLoop loop;
    const Reply reply = loop.run(fetch(real_time_client(), c.request));
    EXPECT_EQ(reply.status, 0);
    EXPECT_FALSE(reply.failure.empty());
    EXPECT_TRUE(reply.failure.starts_with(c.begins)) << reply.failure;
    for (const auto& secret : c.never) EXPECT_EQ(reply.failure.find(secret), std::string::npos) << reply.failure;
  }
}

TEST(HttpClient, TheTimeOutLimitsTheWholeTransfer) {
  FakeReply silent;
  silent.stall_before_head = true;
  FakeReply stalls_mid_body = FakeReply::event_stream({"data: a\n\n"});
  stalls_mid_body.ending = FakeReply::Ending::stall;
  FakeProviderServer server({silent, stalls_mid_body});
  testing::TestLoop loop;
  auto client = real_time_client();

  // Long enough to connect and send on a busy machine: a request that
  // never reached the server would leave its silent reply to the next.
  HttpRequest before = post(server.url(), {}, "{}");
  before.timeout = 1000ms;
  const Reply first = loop.run(fetch(client, before));
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.failure, "Operation timed out after 1000 milliseconds");
  EXPECT_TRUE(server.wait_for_closed_by_client(1));

  // Long enough for the head and the first piece on a busy machine.
  HttpRequest after = post(server.url(), {}, "{}");
  after.timeout = 1500ms;
  const Reply second = loop.run(fetch(client, after));
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "data: a\n\n");
  EXPECT_EQ(second.failure, "Operation timed out after 1500 milliseconds");
  EXPECT_TRUE(server.wait_for_closed_by_client(2));
}

TEST(HttpClient, AbortAndDroppingTheResponseCloseTheConnectionAtOnce) {
  FakeReply stalls = FakeReply::event_stream({"data: a\n\n"});
  stalls.ending = FakeReply::Ending::stall;
  FakeProviderServer server({stalls, stalls});
  testing::TestLoop loop;
  auto client = real_time_client();

  CancellationToken abort;
  auto aborted = [&]() -> Task<Reply> {
    auto response = co_await client->send(post(server.url(), {}, "{}"), abort);
    Reply reply;
    reply.status = (*response)->head().status;
    auto chunk = co_await (*response)->read_chunk(abort);
    reply.body = chunk.ok() && *chunk ? **chunk : "";
    abort.cancel();
    auto next = co_await (*response)->read_chunk(abort);
    reply.failure = next.ok() ? "" : next.error().message();
    co_return reply;
  };
  const Reply reply = loop.run(aborted());
  EXPECT_EQ(reply.body, "data: a\n\n");
  EXPECT_EQ(reply.failure, "Request aborted");
  EXPECT_TRUE(server.wait_for_closed_by_client(1));

  auto dropped = [&]() -> Task<std::uint16_t> {
    auto response = co_await client->send(post(server.url(), {}, "{}"), CancellationToken());
    co_return (*response)->head().status;
  };
  EXPECT_EQ(loop.run(dropped()), 200);
  loop.run_until_idle();
  EXPECT_TRUE(server.wait_for_closed_by_client(2));
}

TEST(HttpClient, ASendWhoseCallerGivesUpBeforeTheHeadClosesTheConnection) {
  // A time limit or a lost race around the send unwinds it while the server
  // is silent: the transfer must stop with it, not hold its connection and
  // the loop until the server speaks.
  FakeReply silent;
  silent.stall_before_head = true;
  FakeProviderServer server({silent});
  testing::TestLoop loop;
  auto client = real_time_client();
  auto gave_up = [&]() -> Task<bool> {
    auto outcome = co_await race(client->send(post(server.url(), {}, "{}"), CancellationToken()),
                                 []() -> Task<void> { co_return; }());
    co_return outcome.index() == 1;
  };
  EXPECT_TRUE(loop.run(gave_up()));
  loop.run_until_idle();
  EXPECT_TRUE(server.wait_for_closed_by_client(1));
}

TEST(HttpClient, AnErrorBodyThatStallsEndsAtTheLimit) {
  FakeReply stalls = FakeReply::with_body(400, "{\"error\":");
  stalls.ending = FakeReply::Ending::stall;
  stalls.chunked = true;
  FakeProviderServer server({stalls});
  testing::TestLoop loop;
  const Reply reply = loop.run(fetch(real_time_client({.rejected_body_limit = 300ms}), post(server.url(), {}, "{}")));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "{\"error\":");
  EXPECT_EQ(reply.failure, "The response body did not arrive within 300 milliseconds");
  EXPECT_TRUE(server.wait_for_closed_by_client(1));
}

TEST(HttpClient, AReaderThatWaitsPausesTheDownloadInsteadOfBuffering) {
  std::vector<std::string> pieces(400, std::string(10000, 'x'));  // 4 MB
  FakeProviderServer server({FakeReply::event_stream(pieces)});
  testing::TestLoop loop;
  auto client = real_time_client({.held_body_limit = 64 * 1024});
  auto slow = [&]() -> Task<std::size_t> {
    auto response = co_await client->send(post(server.url(), {}, "{}"), CancellationToken());
    // Let the transfer run against a reader that takes nothing.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 300ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
    std::size_t total = 0;
    for (;;) {
      auto chunk = co_await (*response)->read_chunk(CancellationToken());
      if (!chunk.ok() || !*chunk) break;
      total += (*chunk)->size();
    }
    co_return total;
  };
  EXPECT_EQ(loop.run(slow()), 4'000'000u);
  EXPECT_GT(client->peak_held_bytes(), 0u);
  EXPECT_LE(client->peak_held_bytes(), 64u * 1024 + 16 * 1024);
}

// A buffer given back is where the following pieces of the body arrive, so
// that a long download reuses one buffer instead of growing a fresh one for
// every piece.
TEST(HttpClient, PiecesOfTheBodyArriveInTheBufferTheReaderGaveBack) {
  std::vector<std::string> pieces(400, std::string(10000, 'x'));  // 4 MB
  FakeProviderServer server({FakeReply::event_stream(pieces)});
  testing::TestLoop loop;
  auto client = real_time_client();
  struct Seen {
    std::size_t total = 0;
    std::size_t pieces = 0;
    std::size_t in_given_buffer = 0;
    bool all_x = true;
  };
  auto reading = [&]() -> Task<Seen> {
    auto response = co_await client->send(post(server.url(), {}, "{}"), CancellationToken());
    std::string given;
    given.reserve(std::size_t{1} << 20);
    const char* memory = given.data();
    (*response)->recycle(std::move(given));
    Seen seen;
    for (;;) {
      auto chunk = co_await (*response)->read_chunk(CancellationToken());
      if (!chunk.ok() || !*chunk) break;
      const std::string& piece = **chunk;
      seen.total += piece.size();
      ++seen.pieces;
      if (piece.data() == memory) ++seen.in_given_buffer;
      if (piece.find_first_not_of('x') != std::string::npos) seen.all_x = false;
      (*response)->recycle(std::move(**chunk));
    }
    co_return seen;
  };
  const Seen seen = loop.run(reading());
  EXPECT_EQ(seen.total, 4'000'000u);
  EXPECT_TRUE(seen.all_x);
  ASSERT_GT(seen.pieces, 2u);
  // The first piece may have come before the buffer was given.
  EXPECT_GE(seen.in_given_buffer + 1, seen.pieces);
}

std::size_t thread_count() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// A connection's task runs on a strand of its own (its socket's time limit
// fires there); the client must take that strand and resume the caller on it.
Task<Reply> fetch_checking_strand(std::shared_ptr<HttpClient> client, HttpRequest request, bool& stayed_on_strand) {
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  const auto executor = co_await boost::asio::this_coro::executor;
  const Strand* strand = executor.target<Strand>();
  Task<Reply> fetching = fetch(std::move(client), std::move(request));
  Reply reply = co_await std::move(fetching);
  stayed_on_strand = strand != nullptr && strand->running_in_this_thread();
  co_return reply;
}

TEST(HttpClient, TransfersRunFromAStrandOfTheRuntime) {
  Runtime runtime(Runtime::Options{.worker_threads = 3});
  const boost::asio::any_io_executor strand = make_own_strand(runtime.executor());
  const struct {
    const char* name;
    boost::asio::any_io_executor executor;
  } cases[] = {
      {"a strand over the runtime's executor", strand},
      {"a strand made from another strand", make_own_strand(strand)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProviderServer server({FakeReply::with_body(200, "ok")});
    HttpRequest request;
    request.url = server.url() + "/doc";
    bool stayed_on_strand = false;
    Task<Reply> on_strand = boost::asio::co_spawn(
        c.executor, fetch_checking_strand(real_time_client(), std::move(request), stayed_on_strand),
        boost::asio::use_awaitable);
    const Reply reply = runtime.block_on(std::move(on_strand));
    EXPECT_EQ(reply.failure, "");
    EXPECT_EQ(reply.body, "ok");
    EXPECT_TRUE(stayed_on_strand);
  }
}

TEST(HttpClient, CreatingAClientStartsNoThread) {
  const std::size_t before = thread_count();
  auto client = HttpClient::create();
  auto another = HttpClient::create({.rejected_body_limit = 1s});
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace zelto::http

namespace zelto::http {
namespace {

// A TLS server with a freshly made self-signed certificate for 127.0.0.1:
// no CA of the system vouches for it, so a client that checks its peer must
// refuse it.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer() : tls_(boost::asio::ssl::context::tls_server), acceptor_(context_) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(tls_.native_handle(), cert);
    SSL_CTX_use_PrivateKey(tls_.native_handle(), key);
    X509_free(cert);
    EVP_PKEY_free(key);
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    thread_ = std::thread([this] {
      boost::system::error_code error;
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(context_, tls_);
      acceptor_.accept(stream.next_layer(), error);
      if (!error) stream.handshake(boost::asio::ssl::stream_base::server, error);
    });
  }
  ~SelfSignedTlsServer() { thread_.join(); }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

 private:
  boost::asio::io_context context_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(HttpClient, APeerWithoutATrustedCertificateIsRefused) {
  SelfSignedTlsServer server;
  testing::TestLoop loop;
  const Reply reply = loop.run(fetch(real_time_client(), post(server.url(), {}, "{}")));
  EXPECT_EQ(reply.status, 0);
  EXPECT_NE(reply.failure.find("certificate"), std::string::npos) << reply.failure;
}

}  // namespace
}  // namespace zelto::http
