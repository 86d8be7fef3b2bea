// libcurl, opened the first time an HTTP transfer needs it: a run of the
// program that makes no HTTP call never maps libcurl and the two dozen
// libraries it brings (TLS, Kerberos, LDAP, SSH…), whose loading and set-up
// cost a one-shot command most of its time. Every libcurl call of the HTTP
// client goes through this table. Internal to the HTTP client; keep it out
// of other headers (it brings in curl).
#pragma once

#include <curl/curl.h>

#include "base/src/base/result.hpp"

namespace zelto::http {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_strerror) share_strerror = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
};

// The shared library file the process loads: the soname of libcurl's
// current ABI (Debian package libcurl4).
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

// The process's libcurl, opened from kCurlLibraryFile and globally set up
// once; every later call answers the same. It stays loaded until the
// process ends. The error says why it could not be loaded.
Result<const CurlLibrary*> curl_library();

// Opens `file` and resolves every function of the table (without the
// global set-up); for curl_library and its tests.
Result<CurlLibrary> open_curl_library(const char* file);

}  // namespace zelto::http
