// The partial results of a running tool call that wait to be reported, in
// the order sent. The queue holds at most kMostWaiting: past that, a newer
// partial result replaces the last one waiting, so a tool that reports far
// faster than the loop emits leaves a bounded queue that still ends with its
// latest state.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::agent {

class UpdateQueue {
 public:
  static constexpr std::size_t kMostWaiting = 64;

  // The tool's side, a sink that puts each partial result into the queue,
  // and the loop's side. Once the tool lets go of the sink, the queue ends.
  static std::pair<OnToolUpdate, std::shared_ptr<UpdateQueue>> open();

  // Waits until a partial result waits (true) or the queue has ended empty
  // (false). It takes nothing, so a race that drops it loses no update.
  Task<bool> wait();
  // The oldest waiting partial result, without waiting.
  std::optional<ToolResult> try_take();

 private:
  friend struct UpdateQueueSink;
  void put(ToolResult partial);
  void end();

  std::mutex mutex_;
  std::deque<ToolResult> waiting_;
  bool ended_ = false;
  Notify changed_;
};

}  // namespace zelto::agent
