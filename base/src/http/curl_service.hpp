// The libcurl multi handle of one execution context: it drives every
// transfer of the context's HTTP clients through the context's reactor
// (libcurl's socket interface), on a strand, so no libcurl call ever blocks a
// worker and no thread is started. Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <map>
#include <memory>

#include "base/src/http/curl_transfer.hpp"

namespace zelto::http {

// The io_context under an executor of the runtime (its own executor or a
// strand over it); null for any other kind.
boost::asio::io_context* io_context_of(const boost::asio::any_io_executor& executor);

class CurlService final : public boost::asio::execution_context::service {
 public:
  using key_type = CurlService;
  static inline boost::asio::execution_context::id id;

  // libcurl must be loaded already (curl_library succeeded).
  explicit CurlService(boost::asio::io_context& context);
  ~CurlService() override;

  // Each may be called from any thread; the work runs on the strand.
  void start(std::shared_ptr<Transfer> transfer);
  // Removes a transfer that has not ended; its connection is closed. The
  // reader sees `text` as the failure.
  void cancel(std::shared_ptr<Transfer> transfer, std::string text);
  // Lets a paused download go on.
  void resume(std::shared_ptr<Transfer> transfer);

 private:
  struct Watch {
    explicit Watch(boost::asio::strand<boost::asio::io_context::executor_type>& strand) : descriptor(strand) {}
    boost::asio::posix::stream_descriptor descriptor;
    int what = 0;
    bool reading = false;
    bool writing = false;
  };

  void shutdown() override;

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void watch_socket(curl_socket_t socket, int what);
  void arm(curl_socket_t socket, const std::shared_ptr<Watch>& watch);
  void socket_action(curl_socket_t socket, int events);
  void collect_finished();
  void remove(Transfer& transfer);

  const CurlLibrary& curl_;
  boost::asio::io_context& context_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;
  CURLM* multi_ = nullptr;
  bool shut_down_ = false;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::map<CURL*, std::shared_ptr<Transfer>> active_;
};

}  // namespace zelto::http
