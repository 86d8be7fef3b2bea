/*
 * Builds a curl share handle through which HTTP transfers can reuse connections, DNS results and
 * TLS sessions, with one mutex per kind of shared data behind curl's lock callbacks.
 */
#include "agent/src/http/curl_share.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "agent/src/http/curl_transfer.hpp"

namespace zelto::http {

class CurlShare {
 public:
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The body runs before `locks` is destroyed, which matters because curl calls the lock callbacks
  // during cleanup. The handle is null when curl_share_init failed, so it is tested first.
  ~CurlShare() {
    if (handle) curl_share_cleanup(handle);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

Result<std::shared_ptr<CurlShare>> make_connection_pool() {
  ensure_curl_global_init();
  auto share = std::make_shared<CurlShare>();
  share->handle = curl_share_init();
  if (!share->handle) return fail("Could not make an HTTP connection pool");
  CURLSHcode code = CURLSHE_OK;
  // After the first failure the later options are skipped, so `code` keeps the error that is
  // reported below.
  auto set = [&](CURLSHoption option, auto value) {
    if (code == CURLSHE_OK) code = curl_share_setopt(share->handle, option, value);
  };
  set(CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  set(CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  set(CURLSHOPT_USERDATA, share.get());
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (code != CURLSHE_OK) return fail(std::string(curl_share_strerror(code)));
  return share;
}

void* share_handle(const CurlShare& share) { return share.handle; }

}  // namespace zelto::http
