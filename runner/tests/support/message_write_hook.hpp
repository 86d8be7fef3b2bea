// Runs a test's action inside the store's own write of a message, right
// after SQLite wrote the row's content and before the writer goes on: two
// temporary triggers on `messages` call a function registered on the
// store's connection. The action runs with the store's lock held, so it
// must not call the store. In place while the hook lives.
//
//   MessageWriteHook hook(f.app().store, [&] { /* delete the chat */ });
#pragma once

#include <functional>

#include "runner/src/state/store/local_store.hpp"

namespace zelto::testing {

class MessageWriteHook {
 public:
  MessageWriteHook(store::LocalStore& store, std::function<void()> action);
  ~MessageWriteHook();
  MessageWriteHook(const MessageWriteHook&) = delete;
  MessageWriteHook& operator=(const MessageWriteHook&) = delete;

 private:
  store::LocalStore& store_;
  std::function<void()> action_;
};

}  // namespace zelto::testing
