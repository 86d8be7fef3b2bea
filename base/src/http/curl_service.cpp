/*
 * Runs libcurl's multi handle on Asio: libcurl names the sockets and the time-out it wants through
 * on_socket and on_timer, and the service turns readiness and expiry back into multi_socket_action
 * calls. start, cancel and resume post to one strand, where the waits and the timer also complete,
 * so the multi handle and both maps need no lock. active_ keeps a transfer alive from its start
 * until it finishes, is cancelled or the service shuts down. After a socket or time-out action,
 * collect_finished hands the results to their transfers.
 */
#include "base/src/http/curl_service.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <stdexcept>

namespace zelto::http {
namespace {

const CurlLibrary& loaded_curl() {
  const auto curl = curl_library();
  if (!curl) throw std::logic_error("the curl service started before libcurl was loaded");
  return **curl;
}

}  // namespace

boost::asio::io_context* io_context_of(const boost::asio::any_io_executor& executor) {
  using IoExecutor = boost::asio::io_context::executor_type;
  if (const auto* io = executor.target<IoExecutor>()) return &io->context();
  if (const auto* strand = executor.target<boost::asio::strand<IoExecutor>>())
    return &strand->get_inner_executor().context();
  return nullptr;
}

CurlService::CurlService(boost::asio::io_context& context)
    : boost::asio::execution_context::service(context),
      curl_(loaded_curl()),
      context_(context),
      strand_(boost::asio::make_strand(context_.get_executor())),
      timer_(strand_) {
  multi_ = curl_.multi_init();
  if (!multi_) throw std::runtime_error("curl_multi_init failed");
  curl_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlService::on_socket);
  curl_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlService::on_timer);
  curl_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlService::~CurlService() { shutdown(); }

void CurlService::shutdown() {
  // Can run twice, from the execution context and again from the destructor. Setting the flag
  // first also turns callbacks that libcurl makes during the clean-up below into no-ops.
  if (shut_down_) return;
  shut_down_ = true;
  // The descriptors belong to libcurl: give them back before it closes them.
  for (auto& [socket, watch] : watches_) watch->descriptor.release();
  watches_.clear();
  // Easy handles must leave the multi handle before finish_cancelled frees them, and the multi
  // handle is cleaned up last.
  auto active = std::move(active_);
  for (auto& [easy, transfer] : active) {
    curl_.multi_remove_handle(multi_, easy);
    transfer->finish_cancelled("The HTTP client stopped");
  }
  boost::system::error_code ignored;
  timer_.cancel();
  if (multi_) curl_.multi_cleanup(multi_);
  multi_ = nullptr;
}

void CurlService::start(std::shared_ptr<Transfer> transfer) {
  boost::asio::post(strand_, [this, transfer = std::move(transfer)]() mutable {
    if (shut_down_) return transfer->finish_cancelled("The HTTP client stopped");
    CURL* easy = transfer->easy();
    // Entered before multi_add_handle, and copied since the failure branch still needs the
    // pointer. Adding does no network work itself: libcurl asks for a time-out through on_timer,
    // and that action starts the transfer.
    active_.emplace(easy, transfer);
    if (const CURLMcode code = curl_.multi_add_handle(multi_, easy); code != CURLM_OK) {
      active_.erase(easy);
      transfer->finish_cancelled(curl_.multi_strerror(code));
    }
  });
}

void CurlService::cancel(std::shared_ptr<Transfer> transfer, std::string text) {
  boost::asio::post(strand_, [this, transfer = std::move(transfer), text = std::move(text)]() mutable {
    if (shut_down_) return;
    // An ended transfer has no entry; comparing the pointers also rules out another transfer found
    // under the same handle address.
    const auto it = active_.find(transfer->easy());
    if (it == active_.end() || it->second != transfer) return;
    // Removing an unfinished transfer makes libcurl close its connection.
    remove(*transfer);
    transfer->finish_cancelled(std::move(text));
    collect_finished();
  });
}

void CurlService::resume(std::shared_ptr<Transfer> transfer) {
  boost::asio::post(strand_, [this, transfer = std::move(transfer)] {
    if (shut_down_) return;
    const auto it = active_.find(transfer->easy());
    if (it == active_.end() || it->second != transfer) return;
    {
      // Both flags are cleared before easy_pause, because on_body may run inside it and pause
      // again; clearing them afterwards would lose that. The lock ends first too, since on_body
      // takes the same mutex.
      std::lock_guard lock(transfer->mutex);
      transfer->paused = false;
      transfer->resume_requested = false;
    }
    // May hand the held piece to the body callback at once.
    curl_.easy_pause(transfer->easy(), CURLPAUSE_CONT);
    collect_finished();
  });
}

// The caller must hold its own shared_ptr: erasing the entry can drop the last other owner while
// `transfer` is still in use.
void CurlService::remove(Transfer& transfer) {
  CURL* easy = transfer.easy();
  curl_.multi_remove_handle(multi_, easy);
  active_.erase(easy);
}

int CurlService::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  static_cast<CurlService*>(self)->watch_socket(socket, what);
  return 0;
}

void CurlService::watch_socket(curl_socket_t socket, int what) {
  if (shut_down_) return;
  if (what == CURL_POLL_REMOVE) {
    const auto it = watches_.find(socket);
    if (it == watches_.end()) return;
    boost::system::error_code ignored;
    it->second->descriptor.cancel(ignored);
    it->second->descriptor.release();
    watches_.erase(it);
    return;
  }
  auto& watch = watches_[socket];
  if (!watch) {
    watch = std::make_shared<Watch>(strand_);
    boost::system::error_code error;
    watch->descriptor.assign(socket, error);
    if (error) {
      watches_.erase(socket);
      return;
    }
  }
  watch->what = what;
  arm(socket, watch);
}

// Waits are one-shot, so a direction is armed again after it fires. CURL_POLL_INOUT is 3, both
// bits, and starts a read and a write wait; the reading and writing flags stop a second wait in
// the same direction.
void CurlService::arm(curl_socket_t socket, const std::shared_ptr<Watch>& watch) {
  using boost::asio::posix::stream_descriptor;
  auto on_ready = [this, socket, weak = std::weak_ptr<Watch>(watch)](bool read) {
    return [this, socket, weak, read](const boost::system::error_code& error) {
      auto watch = weak.lock();
      if (!watch || shut_down_) return;
      (read ? watch->reading : watch->writing) = false;
      const auto it = watches_.find(socket);
      if (it == watches_.end() || it->second != watch) return;  // a later socket with the same number
      if (error == boost::asio::error::operation_aborted) return;
      socket_action(socket, error ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
      // Looked up again because the action can call watch_socket, which may have removed this
      // watch or replaced it.
      const auto again = watches_.find(socket);
      if (again != watches_.end() && again->second == watch) arm(socket, watch);
    };
  };
  if ((watch->what & CURL_POLL_IN) && !watch->reading) {
    watch->reading = true;
    watch->descriptor.async_wait(stream_descriptor::wait_read, boost::asio::bind_executor(strand_, on_ready(true)));
  }
  if ((watch->what & CURL_POLL_OUT) && !watch->writing) {
    watch->writing = true;
    watch->descriptor.async_wait(stream_descriptor::wait_write, boost::asio::bind_executor(strand_, on_ready(false)));
  }
}

int CurlService::on_timer(CURLM*, long timeout_ms, void* self) {
  auto& service = *static_cast<CurlService*>(self);
  if (service.shut_down_) return 0;
  if (timeout_ms < 0) {
    service.timer_.cancel();
    return 0;
  }
  // Never call back into libcurl from inside its callback: even a zero
  // time-out runs later. That one is posted rather than timed, which
  // spares the reactor's timer a reset for each step of each transfer; a
  // time-out action that finds nothing due does nothing.
  if (timeout_ms == 0) {
    service.timer_.cancel();
    boost::asio::post(service.strand_, [&service] {
      if (!service.shut_down_) service.socket_action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  // Setting a new expiry cancels a pending wait, whose handler then gets an error and returns.
  service.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  service.timer_.async_wait(boost::asio::bind_executor(service.strand_, [&service](const boost::system::error_code& error) {
    if (error || service.shut_down_) return;
    service.socket_action(CURL_SOCKET_TIMEOUT, 0);
  }));
  return 0;
}

void CurlService::socket_action(curl_socket_t socket, int events) {
  int running = 0;
  curl_.multi_socket_action(multi_, socket, events, &running);
  collect_finished();
}

void CurlService::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto it = active_.find(message->easy_handle);
    if (it == active_.end()) continue;
    // A copy, as remove erases the map's pointer. The result code is read before remove because
    // removing the handle invalidates the message, and finish comes last because it frees the easy
    // handle.
    auto transfer = it->second;
    const CURLcode code = message->data.result;
    remove(*transfer);
    transfer->finish(code);
  }
}

}  // namespace zelto::http
