/*
 * Runs one provider request and folds its events into a single assistant message, returned only
 * once the stream has ended.
 */
#include "agent/src/compaction/reply_stream.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>

#include "base/src/base/async/clock.hpp"
#include "agent/src/messages/message_assembler.hpp"

namespace zelto::agent {

Task<AssistantMessage> stream_whole_reply(const Provider& provider, StreamRequest request, CancellationToken token) {
  const Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  AssistantEventStream stream = co_await provider.stream(std::move(request), token);
  MessageAssembler assembler(provider.provider_id(), provider.model_id(), clock);
  while (std::optional<AssistantEvent> event = co_await stream.next()) assembler.apply(*event);
  // Cancellation is read here, after the last event, which is why the token was not moved into the
  // request.
  co_return std::move(assembler).finish(token.is_cancelled());
}

}  // namespace zelto::agent
