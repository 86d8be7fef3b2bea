// The interface of a model provider: one configured provider and model, with
// its credentials, limits and retry settings, that streams one assistant
// reply per request. Shared by reference, never changed after construction,
// usable from several tasks at once.
#pragma once

#include <memory>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/request/event_stream.hpp"
#include "agent/src/request/stream_request.hpp"

namespace zelto::models {
// A model of the catalog (context window, output limit, prices, levels).
struct RawModel;
}  // namespace zelto::models

namespace zelto::agent {

class Provider {
 public:
  virtual ~Provider() = default;

  // "anthropic", "deepseek", a custom provider's id, "grok", "chatgpt"; valid
  // while the provider lives.
  virtual std::string_view provider_id() const = 0;
  // The model id exactly as configured.
  virtual std::string_view model_id() const = 0;
  virtual bool supports_images() const = 0;
  // The catalog's record of the model, looked up once when the provider was
  // built; null when the catalog does not know the model.
  virtual std::shared_ptr<const models::RawModel> model_info() const = 0;

  // Starts one model request and gives its event stream without waiting for
  // the HTTP request; never fails. Every failure arrives in the stream: an
  // Error event (aborted or not), or an end without Done. The request task
  // keeps running, independent of the provider object, until it has sent its
  // last event or `token` is cancelled.
  virtual Task<AssistantEventStream> stream(StreamRequest request, CancellationToken token) const = 0;
};

}  // namespace zelto::agent
