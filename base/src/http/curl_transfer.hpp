// One libcurl transfer as the client and the curl service share it: the
// easy handle with what it points to, and the response as it arrives.
// Internal to the HTTP client; keep it out of other headers (it brings in
// curl).
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "base/src/base/async/detail/waiter.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/curl_library.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/http/http_request.hpp"
#include "base/src/http/response_head.hpp"

namespace zelto::http {

struct HttpClient::Counters {
  std::atomic<std::size_t> peak_held{0};

  void note_held(std::size_t held) {
    std::size_t seen = peak_held.load(std::memory_order_relaxed);
    while (held > seen && !peak_held.compare_exchange_weak(seen, held, std::memory_order_relaxed)) {
    }
  }
};

class Transfer {
 public:
  // Configures the easy handle; the request must have passed
  // check_header_lines.
  static Result<std::shared_ptr<Transfer>> create(HttpRequest request, std::size_t held_body_limit,
                                                  std::shared_ptr<HttpClient::Counters> counters,
                                                  std::shared_ptr<CurlShare> pool = nullptr);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  const CurlLibrary& curl() const { return *curl_; }

  // On the service's strand, once libcurl is done with the handle: the
  // transfer's outcome; the handle is cleaned up.
  void finish(CURLcode code);
  // On the strand: the transfer was taken away before its end.
  void finish_cancelled(std::string text);

  // The state both sides read and change under `mutex`.
  std::mutex mutex;
  async_detail::WaitList waiters;
  ResponseHead head;
  bool head_ready = false;
  std::string body;  // bytes received and not yet taken by the reader
  // A buffer the reader gave back: the next piece goes into its memory
  // instead of a fresh allocation grown piece by piece.
  std::string spare;
  bool paused = false;
  bool resume_requested = false;
  bool finished = false;
  std::string failure;  // set with `finished` when the transfer failed

  const std::shared_ptr<HttpClient::Counters>& counters() const { return counters_; }

 private:
  Transfer(const CurlLibrary& curl, HttpRequest request, std::size_t held_body_limit,
           std::shared_ptr<HttpClient::Counters> counters);

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  void release_handle();
  std::string failure_text(CURLcode code) const;

  // Declared first so it goes last: the handle leaves the pool before the
  // pool can go.
  std::shared_ptr<CurlShare> pool_;
  const CurlLibrary* curl_;
  HttpRequest request_;  // the URL and body libcurl reads from
  std::size_t held_body_limit_;
  std::shared_ptr<HttpClient::Counters> counters_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  // The head being read; a 1xx head is dropped at its end.
  ResponseHead partial_;
  bool in_head_ = false;
};

// The transfer's wait for the response head (or its end) and for body bytes
// (or its end), for async_detail::wait_on.
struct TransferWait {
  using result_type = bool;
  std::shared_ptr<Transfer> transfer;
  bool for_head = false;

  std::mutex& mutex() { return transfer->mutex; }
  async_detail::WaitList& waiters() { return transfer->waiters; }
  bool ready(async_detail::Waiter&) {
    return transfer->finished || (for_head ? transfer->head_ready : !transfer->body.empty());
  }
  std::optional<bool> complete(async_detail::Waiter& waiter) {
    if (!ready(waiter)) return std::nullopt;
    return true;
  }
  void abandon(async_detail::Waiter&) {}
};

}  // namespace zelto::http
