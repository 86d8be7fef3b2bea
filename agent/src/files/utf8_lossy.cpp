#include "agent/src/files/utf8_lossy.hpp"

#include <algorithm>

#include "base/src/json/scalar_text.hpp"
#include "base/src/json/utf8.hpp"

namespace zelto::tools {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes [p, p + n) into the sink and returns the bytes consumed. Without
// `final`, it stops before a well-formed but incomplete sequence at the end.
template <class Sink>
std::size_t decode_run(const char* p, std::size_t n, bool final, Sink& sink) {
  const char* const end = p + n;
  const char* valid_start = p;
  const char* at = p;
  while ((at = json::utf8::find_non_ascii(at, end)) != end) {
    const json::utf8::Sequence sequence = json::utf8::check_sequence(at, end);
    if (sequence.length != 0) {
      at += sequence.length;
      continue;
    }
    if (!final && sequence.fault != 0 && at + sequence.fault == end) break;  // wait for more
    sink.valid(valid_start, static_cast<std::size_t>(at - valid_start));
    sink.replacement();
    at += sequence.ill_formed_length();
    valid_start = at;
  }
  sink.valid(valid_start, static_cast<std::size_t>(at - valid_start));
  return static_cast<std::size_t>(at - p);
}

struct StringSink {
  std::string& out;
  std::uint64_t& counted;
  void valid(const char* p, std::size_t n) {
    out.append(p, n);
    counted += n;
  }
  void replacement() {
    out.append(kReplacement);
    counted += kReplacement.size();
  }
};

struct CountSink {
  std::uint64_t& counted;
  void valid(const char*, std::size_t n) { counted += n; }
  void replacement() { counted += kReplacement.size(); }
};

}  // namespace

template <class Sink>
void Utf8LossyDecoder::feed(std::string_view bytes, Sink& sink) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  if (pending_size_ > 0) {
    // A pending sequence needs at most three more bytes to resolve.
    char joined[7];
    std::copy_n(pending_, pending_size_, joined);
    const std::size_t borrowed = std::min<std::size_t>(n, 3);
    std::copy_n(p, borrowed, joined + pending_size_);
    const std::size_t joined_size = pending_size_ + borrowed;
    const std::size_t used = decode_run(joined, joined_size, false, sink);
    if (used == 0) {  // still incomplete: every byte given belongs to it
      std::copy_n(joined, joined_size, pending_);
      pending_size_ = joined_size;
      return;
    }
    // A pending well-formed prefix either completes or fails at its first
    // new byte, so at least the pending bytes were used.
    const std::size_t from_new = used - pending_size_;
    pending_size_ = 0;
    p += from_new;
    n -= from_new;
  }
  const std::size_t used = decode_run(p, n, false, sink);
  pending_size_ = n - used;
  std::copy_n(p + used, pending_size_, pending_);
}

template <class Sink>
void Utf8LossyDecoder::end(Sink& sink) {
  if (pending_size_ > 0) decode_run(pending_, pending_size_, true, sink);
  pending_size_ = 0;
}

void Utf8LossyDecoder::decode(std::string_view bytes, std::string& out) {
  StringSink sink{out, decoded_bytes_};
  feed(bytes, sink);
}

void Utf8LossyDecoder::count(std::string_view bytes) {
  CountSink sink{decoded_bytes_};
  feed(bytes, sink);
}

void Utf8LossyDecoder::finish(std::string& out) {
  StringSink sink{out, decoded_bytes_};
  end(sink);
}

void Utf8LossyDecoder::finish_count() {
  CountSink sink{decoded_bytes_};
  end(sink);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  json::append_repaired_utf8(out, bytes);
  return out;
}

}  // namespace zelto::tools
