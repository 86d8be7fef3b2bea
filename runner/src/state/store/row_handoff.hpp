// Rows' texts handed from a thread that steps a statement to the one that
// decodes them, in batches, so that stepping and decoding overlap. At most a
// few batches wait at a time (the giver waits while the taker lags), and the
// taker hands each batch back once done, so a long read keeps reusing the
// same few buffers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::store {

// Rows copied out of the statement, one after another.
class RowBatch {
 public:
  void add(std::string_view row) {
    bytes_.append(row);
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view row(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }
  // Empty again, with its room kept.
  void clear() {
    bytes_.clear();
    ends_.clear();
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

class RowHandoff {
 public:
  // Giver: a batch to fill, one handed back if there is one.
  RowBatch blank();
  // Giver: waits while the queue is full. False once the taker stopped:
  // the batch is dropped, and the giver should stop reading.
  bool give(RowBatch batch);
  // Giver: no more batches come; the taker drains those queued.
  void close();

  // Taker: the next batch in order; nullopt once closed and drained.
  std::optional<RowBatch> take();
  // Taker: a batch it is done with, for the giver to fill again.
  void hand_back(RowBatch batch);
  // Taker: gives up (a row failed); waiting and later gives return false.
  void stop();

 private:
  static constexpr std::size_t kQueued = 4;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RowBatch> queue_;
  std::vector<RowBatch> blanks_;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace zelto::store
