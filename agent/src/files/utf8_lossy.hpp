// Decoding a stream of bytes as UTF-8 with invalid sequences replaced by
// U+FFFD, one per maximal ill-formed subpart, exactly as the JSON core's
// append_repaired_utf8 does for a whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::tools {

// Decodes chunk by chunk: a sequence split between two chunks decodes as if
// the chunks were one. It can also only count the decoded bytes, which is
// how long output is measured without keeping it.
class Utf8LossyDecoder {
 public:
  // Appends the decoded text of `bytes` to `out`; an incomplete sequence at
  // the end waits for the next chunk.
  void decode(std::string_view bytes, std::string& out);
  // Counts what decode() would append, without producing it.
  void count(std::string_view bytes);
  // Ends the stream: a pending incomplete sequence becomes one U+FFFD.
  void finish(std::string& out);
  void finish_count();

  // Bytes of decoded text produced or counted so far.
  std::uint64_t decoded_bytes() const { return decoded_bytes_; }

 private:
  template <class Sink>
  void feed(std::string_view bytes, Sink& sink);
  template <class Sink>
  void end(Sink& sink);

  char pending_[4] = {};
  std::size_t pending_size_ = 0;
  std::uint64_t decoded_bytes_ = 0;
};

// The whole input decoded at once.
std::string decode_utf8_lossy(std::string_view bytes);

// True for a UTF-8 continuation byte (10xxxxxx).
inline bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace zelto::tools
