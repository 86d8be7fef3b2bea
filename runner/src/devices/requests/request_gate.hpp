// The bound on the requests of other Devices this Runner handles at once.
// Each request holds its opened body (a tunnel's data is megabytes) until
// it is answered, and the relay can list as many as it likes in one page:
// without a bound a flood of them, or a slow SAP system behind a tunnel,
// grows the process without limit. A request past the bound is answered
// at once with `request_busy_text`, which asks the sender to send it again,
// and holds nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "runner/src/state/records/roster/request.hpp"

namespace zelto::requests {

inline constexpr std::string_view request_busy_text = "busy: this Runner is handling too many requests; send it again";

struct RequestLimits {
  std::size_t requests = 128;
  // Of request_weight; one request alone is let in whatever its weight, or
  // a large one would be refused for ever.
  std::size_t bytes = 64 * 1024 * 1024;
  // When the gate empties after at least this many bytes were let in since
  // the last time, the heap's free memory goes back to the system: the
  // buffers of a stream of tunnel data, freed on many threads, would
  // otherwise keep the process as large as it ever was.
  std::size_t give_back_after = 16 * 1024 * 1024;
};

// About the memory the request's body holds: its texts and a fixed share
// per value.
std::size_t request_weight(const roster::Request& request);

// A place in the gate, given back when destroyed. Move-only.
class RequestPass {
 public:
  struct State;

  RequestPass(std::shared_ptr<State> state, std::size_t bytes);
  RequestPass(RequestPass&& other) noexcept;
  RequestPass& operator=(RequestPass&& other) noexcept;
  RequestPass(const RequestPass&) = delete;
  RequestPass& operator=(const RequestPass&) = delete;
  ~RequestPass();

 private:
  void release();

  std::shared_ptr<State> state_;
  std::size_t bytes_ = 0;
};

// Copies share one count.
class RequestGate {
 public:
  explicit RequestGate(RequestLimits limits = {});

  // A pass when the request fits beside those in flight; none when it does
  // not, and then nothing is counted.
  std::optional<RequestPass> try_enter(std::size_t bytes) const;

  std::size_t requests_in_flight() const;
  std::size_t bytes_in_flight() const;
  // How many times the gate emptied and gave memory back.
  std::size_t memory_given_back() const;

 private:
  std::shared_ptr<RequestPass::State> state_;
};

}  // namespace zelto::requests
