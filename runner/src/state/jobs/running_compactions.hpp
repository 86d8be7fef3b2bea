// The compactions the user asked for that are running now, by chat: their
// handles, so that stopping a chat also stops its compaction. Without them
// a stalled provider would hold the chat's turn gate, and with it every
// turn of the chat, out of the user's reach. Has its own lock, held for one
// map operation and never across a wait.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"

namespace zelto::jobs {

class RunningCompactions {
 public:
  // Removes its compaction's handle again when it goes.
  class Held {
   public:
    Held(RunningCompactions& owner, std::uint64_t key) : owner_(&owner), key_(key) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }
    void release();

   private:
    RunningCompactions* owner_;
    std::uint64_t key_;
  };

  // Keeps the handle under the chat while the returned guard lives.
  Held hold(std::string chat_id, CancellationToken cancel);
  // Cancels every compaction running in the chat.
  void cancel_chat(std::string_view chat_id);

 private:
  struct Entry {
    std::string chat_id;
    CancellationToken cancel;
  };
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Entry> running_;
};

}  // namespace zelto::jobs
