/*
 * Adapts a RelayClientState to the RelayClient interface. make_relay_client creates the state,
 * including its first HTTP client, and the binding forwards to it; client_state lends out that
 * same object, so a token forgotten or a client rebuilt through the binding is seen by relay calls
 * that use the state directly.
 */
#include "runner/src/devices/relay/relay_client_binding.hpp"

#include "base/src/base/async/race.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/devices/relay/relay_reads.hpp"

namespace zelto::relay {
namespace {

class RelayClientBinding final : public relay_link::RelayClient {
 public:
  explicit RelayClientBinding(std::shared_ptr<RelayClientState> state) : state_(std::move(state)) {}

  void forget_token() override { state_->forget_relay_token(); }
  void rebuild_http_client() override { state_->rebuild_relay_http_client(); }

  Task<Result<std::int64_t>> fetch_relay_protocol(std::string url, CancellationToken abort) override {
    // Index 0 is the fetch and index 1 the cancellation, so an abort ends the wait at once instead
    // of lasting until the request's own timeout.
    auto outcome = co_await race(relay::fetch_relay_protocol(*state_, std::move(url)), abort.cancelled());
    if (outcome.index() == 1) co_return fail("Request aborted");
    auto& protocol = std::get<0>(outcome);
    if (!protocol.ok()) co_return fail(protocol.error().message);
    co_return static_cast<std::int64_t>(*protocol);
  }

  const RelayClientState& client_state() const override { return *state_; }

 private:
  std::shared_ptr<RelayClientState> state_;
};

}  // namespace

Result<std::unique_ptr<relay_link::RelayClient>> make_relay_client(Clock* clock, bool plain_http_allowed) {
  std::shared_ptr<RelayClientState> state = ZELTO_TRY(RelayClientState::create({}, clock, plain_http_allowed));
  return std::unique_ptr<relay_link::RelayClient>(std::make_unique<RelayClientBinding>(std::move(state)));
}

}  // namespace zelto::relay
