// A connection pool of its own for an HTTP client: one libcurl share handle
// holding connections, DNS answers and TLS sessions, locked per kind of
// data, so the transfers of the clients that use it reuse each other's
// connections and nothing else's. Every transfer keeps the pool alive until
// it ends, so dropping a client never pulls the pool from under a call.
// libcurl does not let two threads use one connection at once; the curl
// service drives every transfer of an execution context on one strand, so a
// pool must serve one execution context at a time (the runtime has one).
#pragma once

#include <memory>

#include "base/src/base/result.hpp"

namespace zelto::http {

class CurlShare;

// Making a pool loads nothing: libcurl and the share handle are set up at
// the pool's first transfer.
std::shared_ptr<CurlShare> make_connection_pool();

// The share handle (a CURLSH*), set up on the first call, for the transfer
// that attaches to it; the failure of that set-up is the transfer's.
Result<void*> share_handle(CurlShare& share);

}  // namespace zelto::http
