/*
 * Loads libcurl at run time and fills a table of its functions. open_curl_library opens the file
 * and looks up each entry by its exported name; curl_library keeps the outcome in a static, adds
 * libcurl's global set-up and hands out a pointer to that one table. Failures travel as a Result,
 * so a missing library shows up as a failed call and not at program start.
 */
#include "base/src/http/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace zelto::http {
namespace {

// The slot's own type gives the cast its target, so the signature comes from curl's header. Null
// means the symbol is absent.
template <class Function>
bool resolve(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(handle, name));
  return slot != nullptr;
}

}  // namespace

Result<CurlLibrary> open_curl_library(const char* file) {
  // Never closed: handles and callbacks of the library may live until exit.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    return fail("Could not load libcurl for HTTP calls (install the Debian package libcurl4): " +
                std::string(reason ? reason : file));
  }
  CurlLibrary curl;
  const char* missing = nullptr;
  auto need = [&](const char* name, auto& slot) {
    // Only the first absent name is kept; once one lookup has failed, the later ones are skipped.
    if (!missing && !resolve(handle, name, slot)) missing = name;
  };
  need("curl_global_init", curl.global_init);
  need("curl_easy_init", curl.easy_init);
  need("curl_easy_setopt", curl.easy_setopt);
  need("curl_easy_pause", curl.easy_pause);
  need("curl_easy_cleanup", curl.easy_cleanup);
  need("curl_easy_strerror", curl.easy_strerror);
  need("curl_slist_append", curl.slist_append);
  need("curl_slist_free_all", curl.slist_free_all);
  need("curl_multi_init", curl.multi_init);
  need("curl_multi_setopt", curl.multi_setopt);
  need("curl_multi_add_handle", curl.multi_add_handle);
  need("curl_multi_remove_handle", curl.multi_remove_handle);
  need("curl_multi_socket_action", curl.multi_socket_action);
  need("curl_multi_info_read", curl.multi_info_read);
  need("curl_multi_strerror", curl.multi_strerror);
  need("curl_multi_cleanup", curl.multi_cleanup);
  need("curl_share_init", curl.share_init);
  need("curl_share_setopt", curl.share_setopt);
  need("curl_share_strerror", curl.share_strerror);
  need("curl_share_cleanup", curl.share_cleanup);
  if (missing) return fail(std::string(file) + " has no function " + missing);
  return curl;
}

Result<const CurlLibrary*> curl_library() {
  // Once per process: the first caller loads, any other waits for it.
  static const Result<CurlLibrary> loaded = []() -> Result<CurlLibrary> {
    CurlLibrary curl = ZELTO_TRY(open_curl_library(kCurlLibraryFile));
    // The table is complete at this point, so easy_strerror can be called even though the set-up
    // failed.
    if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
      return fail("Could not set up libcurl: " + std::string(curl.easy_strerror(code)));
    return curl;
  }();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace zelto::http
