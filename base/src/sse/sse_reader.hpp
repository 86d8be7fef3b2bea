// Server-sent events: the reader that turns a streamed response body into
// events, however the body is cut into chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::sse {

struct SseEvent {
  // The block's data lines joined with LF (no trailing LF).
  std::string data;
  // The last `event` field of the block.
  std::optional<std::string> event;
  // The last `id` and valid `retry` (digits only, milliseconds) fields of
  // the block; read only by a reader made with SseFields::all.
  std::optional<std::string> id;
  std::optional<std::uint64_t> retry;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// Blocks end at CR LF CR LF or LF LF (a lone CR ends nothing); each block
// is read as UTF-8 with invalid sequences replaced by U+FFFD. Lines that are
// empty or start with ':' are skipped; `data` lines are gathered, the last
// `event` line names the event, every other field is ignored; a block with
// neither data nor an event name gives nothing. Bytes after the last block
// wait for the next chunk, and are dropped if the body ends there.
//
// Each byte is copied once into the buffer and looked at once by the search
// for block ends, whatever the chunk sizes. The UTF-8 check runs once over
// the blocks a chunk completes, and the events' strings are reused from one
// chunk to the next, so a stream of small events allocates nothing per event.
//
// A block may hold at most kMaxEventBytes: past that the reader is
// overflowed, keeps nothing and gives no more events, so a server cannot
// make it hold more than one limit and one chunk.
// Which fields a reader gives: `data` and `event`, or also `id` and
// `retry` (a block with only those then gives an event with empty data).
enum class SseFields : std::uint8_t { data_and_event, all };

class SseReader {
 public:
  static constexpr std::size_t kMaxEventBytes = 16 * 1024 * 1024;

  // `max_event_bytes` replaces kMaxEventBytes as the bound of one block.
  explicit SseReader(SseFields fields = SseFields::data_and_event, std::size_t max_event_bytes = kMaxEventBytes)
      : all_fields_(fields == SseFields::all), max_event_bytes_(max_event_bytes) {}

  // The events that `chunk` completes, in order; those before an overflow.
  // They stay valid until the next push.
  std::span<const SseEvent> push(std::string_view chunk);

  // Whether a block passed kMaxEventBytes.
  bool overflowed() const { return overflowed_; }

  // Bytes held for a block not yet complete.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  // The end of the first complete block at or after start_, and the length
  // of its separator; nullopt when the buffer holds none yet.
  std::optional<std::pair<std::size_t, std::size_t>> find_block_end();

  // A block this push completed: where it begins and ends in buffer_, and
  // whether it holds a line feed (more than one line).
  struct FoundBlock {
    std::size_t begin;
    std::size_t end;
    bool several_lines;
  };

  // Fills events_ from the complete blocks found in this push.
  void parse_found_blocks();

  std::string buffer_;
  std::vector<FoundBlock> found_;
  // Reused from push to push; the first `ready_` are this push's events.
  std::vector<SseEvent> events_;
  std::size_t ready_ = 0;
  std::string repaired_;
  // Where the unconsumed bytes begin.
  std::size_t start_ = 0;
  // Where the search for a block end goes on: every position before it is
  // known not to start a separator.
  std::size_t scanned_ = 0;
  // Whether a slot or repaired_ may hold the storage of a large block.
  bool holds_large_ = false;
  // Whether a CR came in since the buffer was last empty.
  bool may_hold_cr_ = false;
  // Whether the search passed a line feed of the block it is in.
  bool block_has_lf_ = false;
  bool overflowed_ = false;
  bool all_fields_ = false;
  std::size_t max_event_bytes_ = kMaxEventBytes;
};

// The event of one block (its bytes without the separator), if it has one.
std::optional<SseEvent> parse_sse_block(std::string_view block);

// The same for a block known to be valid UTF-8, written into `event` (its
// strings keep their storage); whether the block has an event.
bool parse_valid_sse_block(std::string_view block, SseEvent& event);

}  // namespace zelto::sse
