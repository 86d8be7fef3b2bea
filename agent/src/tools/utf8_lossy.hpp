// Decoding bytes as UTF-8 with invalid sequences replaced by U+FFFD, one per
// maximal ill-formed subpart (the Unicode recommendation, also what Python's
// "replace" and the WHATWG decoder do), in one piece or as a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::tools {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The whole input decoded at once.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes a stream chunk by chunk: a sequence split between two chunks
// decodes as if the chunks were one. It can also only count the decoded
// bytes, which is how long texts are measured without keeping them.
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

  unsigned char pending_[4] = {};
  std::size_t pending_size_ = 0;
  std::uint64_t decoded_bytes_ = 0;
};

// The byte length of the first `count` characters of `text`, each invalid
// byte counting as one character.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// True for a UTF-8 continuation byte (10xxxxxx).
inline bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace zelto::tools
