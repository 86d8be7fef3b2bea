/*
 * Wraps one libcurl share handle that transfers attach to. set_up makes it under a mutex, and
 * later calls answer the same handle. While transfers run, libcurl calls lock and unlock around
 * shared data, and its user pointer leads them to this object's mutexes.
 */
#include "base/src/http/curl_share.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>

#include "base/src/http/curl_library.hpp"

namespace zelto::http {

class CurlShare {
 public:
  ~CurlShare() {
    if (handle) curl->share_cleanup(handle);
  }

  Result<void*> set_up() {
    std::lock_guard lock(set_up_mutex);
    if (handle) return static_cast<void*>(handle);
    curl = ZELTO_TRY(curl_library());
    CURLSH* made = curl->share_init();
    if (!made) return fail("Could not make an HTTP connection pool");
    CURLSHcode code = CURLSHE_OK;
    auto set = [&](CURLSHoption option, auto value) {
      if (code == CURLSHE_OK) code = curl->share_setopt(made, option, value);
    };
    set(CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    set(CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    set(CURLSHOPT_USERDATA, this);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (code != CURLSHE_OK) {
      curl->share_cleanup(made);
      return fail(std::string(curl->share_strerror(code)));
    }
    // Stored only once the options are all set, so a failed set-up leaves handle null and the next
    // call tries again.
    handle = made;
    return static_cast<void*>(handle);
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  std::mutex set_up_mutex;
  const CurlLibrary* curl = nullptr;
  CURLSH* handle = nullptr;
  // Indexed by curl_lock_data, so a DNS look-up does not wait on a holder of the connection lock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

std::shared_ptr<CurlShare> make_connection_pool() { return std::make_shared<CurlShare>(); }

Result<void*> share_handle(CurlShare& share) { return share.set_up(); }

}  // namespace zelto::http
