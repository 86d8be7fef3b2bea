// A response of one HTTP attempt, as the provider request loop sees it: the
// status and headers at once, the body read on demand.
#pragma once

#include <optional>
#include <string>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/response_head.hpp"

namespace zelto::http {

class HttpResponse {
 public:
  virtual ~HttpResponse() = default;

  virtual const ResponseHead& head() const = 0;

  // The next piece of the body, nullopt at its end, or why it could not be
  // read. Ends soon after `abort` is cancelled, and must be cancel-safe: a
  // read that loses a race (Asio cancellation) is abandoned cleanly.
  virtual Task<Result<std::optional<std::string>>> read_chunk(CancellationToken abort) = 0;

  // Gives back a piece's buffer once its bytes are used, so that a long
  // body is read into the same memory again and again.
  virtual void recycle(std::string buffer) { static_cast<void>(buffer); }
};

}  // namespace zelto::http
