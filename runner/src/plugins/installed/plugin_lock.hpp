// The App's plugin lock as the plugin operations take it. Every App-level
// operation goes through with_plugin_lock, which marks the thread while it
// holds the lock, so an operation that takes the lock itself can assert
// that its caller does not hold it already (the mutex is not recursive).
#pragma once

#include <cassert>
#include <utility>

#include "base/src/base/result.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/app/app.hpp"

namespace zelto::installed {

namespace detail {
inline thread_local int plugin_lock_depth = 0;

struct PluginLockMark {
  PluginLockMark() { ++plugin_lock_depth; }
  ~PluginLockMark() { --plugin_lock_depth; }
  PluginLockMark(const PluginLockMark&) = delete;
  PluginLockMark& operator=(const PluginLockMark&) = delete;
};
}  // namespace detail

// Whether this thread holds the plugin lock through with_plugin_lock.
inline bool plugin_lock_held_here() { return detail::plugin_lock_depth > 0; }

template <class Fn>
auto with_plugin_lock(app::App& app, Fn&& fn) {
  assert(!plugin_lock_held_here() && "the plugin lock is not recursive");
  return app.plugin_host.plugin_state->with_lock([&fn](PluginState& state) {
    detail::PluginLockMark mark;
    return std::forward<Fn>(fn)(state);
  });
}

// save_plugin_state with the protector of the App's user. Plugin lock held
// by the caller.
Status save_app_plugin_state(app::App& app, const PluginState& state);

}  // namespace zelto::installed
