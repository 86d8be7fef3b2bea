// The one host function a script's machine gets: bridge(kind, id, text,
// extra?), through which the prelude sends every message to the host.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/src/base/async/channel.hpp"
#include "agent/src/codemode/sandbox/quickjs_value.hpp"
#include "agent/src/codemode/sandbox/vm_message.hpp"

namespace zelto::codemode {

// What the bridge works with; it lives on the script thread as long as the
// context does.
struct BridgeState {
  Sender<VmMessage> messages;
  // Set just before "done" or "failed" is sent (or the load sends Failed).
  std::atomic<bool> reported = false;

  // Blocks while 64 messages are unread; a message to a closed channel is
  // dropped without a word.
  void send(VmMessage message) { (void)messages.send_blocking(std::move(message)); }
};

// The id as the bridge reads it: fraction dropped, negative and NaN to 0,
// above the range to the largest value.
std::uint64_t bridge_id(double id);

// Makes the bridge function of a context whose opaque pointer is the
// BridgeState (JS_SetContextOpaque).
quickjs::Value new_bridge_function(JSContext* ctx);

}  // namespace zelto::codemode
