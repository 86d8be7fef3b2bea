/*
 * Limits how many requests, and how much weight of them, are in flight at once. try_enter counts a
 * request and hands out a RequestPass; destroying the pass takes the same amounts off again. Gate
 * copies and passes share one State behind a mutex, and a pass keeps it alive, so it may outlive
 * its gate.
 */
#include "runner/src/devices/requests/request_gate.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>
#include <utility>

namespace zelto::requests {
namespace {

// What a value costs beside its texts: the value itself and its place in
// the array or object.
constexpr std::size_t value_overhead = 64;

// Walks the value recursively. {"a":"xyz"} weighs 132: 64 for the object, 1 for the key, 64 + 3
// for the string; numbers, booleans and null count 64.
std::size_t weight_of(const json::Value& value) {
  std::size_t total = value_overhead;
  if (value.is_string()) {
    total += value.as_string().size();
  } else if (value.is_array()) {
    for (const json::Value& item : value.as_array()) total += weight_of(item);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.as_object()) total += key.size() + weight_of(member);
  }
  return total;
}

void give_back_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

struct RequestPass::State {
  RequestLimits limits;
  std::mutex lock;
  std::size_t requests = 0;
  std::size_t bytes = 0;
  // The bytes let in since memory was last given back.
  std::size_t since_given_back = 0;
  std::size_t given_back = 0;
};

std::size_t request_weight(const roster::Request& request) {
  return sizeof(roster::Request) + request.id.size() + request.verb.size() + request.requested_by.size() +
         weight_of(request.body);
}

// Counts nothing itself: try_enter has already added the request and these bytes, which release
// later subtracts.
RequestPass::RequestPass(std::shared_ptr<State> state, std::size_t bytes) : state_(std::move(state)), bytes_(bytes) {}

RequestPass::RequestPass(RequestPass&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

RequestPass& RequestPass::operator=(RequestPass&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

RequestPass::~RequestPass() { release(); }

void RequestPass::release() {
  if (!state_) return;
  bool burst_ended = false;
  {
    const std::lock_guard<std::mutex> held(state_->lock);
    --state_->requests;
    state_->bytes -= bytes_;
    if (state_->requests == 0) {
      // since_given_back is reset only when the trim is due, so small bursts add up: with the 16
      // MiB default, emptying after 10 MiB does nothing, and emptying after 6 MiB more trims.
      burst_ended = state_->since_given_back >= state_->limits.give_back_after;
      if (burst_ended) {
        state_->since_given_back = 0;
        ++state_->given_back;
      }
    }
  }
  // Outside the lock: the trim walks the whole heap.
  if (burst_ended) give_back_free_memory();
  state_.reset();
  bytes_ = 0;
}

RequestGate::RequestGate(RequestLimits limits) : state_(std::make_shared<RequestPass::State>()) {
  state_->limits = limits;
}

std::optional<RequestPass> RequestGate::try_enter(std::size_t bytes) const {
  const std::lock_guard<std::mutex> held(state_->lock);
  const RequestLimits& limits = state_->limits;
  // With the default limits and 60 MiB in flight, 4 MiB more still fits and 5 MiB does not.
  if (state_->requests > 0 && (state_->requests >= limits.requests || state_->bytes + bytes > limits.bytes)) {
    return std::nullopt;
  }
  ++state_->requests;
  state_->bytes += bytes;
  state_->since_given_back += bytes;
  // The temporary pass is moved into the optional while the lock is held. Its destructor then
  // finds a null state_ and returns before locking; the mutex is not recursive, so locking it
  // again here would deadlock.
  return RequestPass(state_, bytes);
}

std::size_t RequestGate::requests_in_flight() const {
  const std::lock_guard<std::mutex> held(state_->lock);
  return state_->requests;
}

std::size_t RequestGate::bytes_in_flight() const {
  const std::lock_guard<std::mutex> held(state_->lock);
  return state_->bytes;
}

std::size_t RequestGate::memory_given_back() const {
  const std::lock_guard<std::mutex> held(state_->lock);
  return state_->given_back;
}

}  // namespace zelto::requests
