#include "agent/src/tools/utf8_lossy.hpp"

#include <algorithm>

namespace zelto::tools {
namespace {

// The length of the well-formed sequence led by `lead`, and the range its
// second byte must lie in (the later ones are always 80..BF); 0 for a byte
// that cannot lead one.
struct Lead {
  std::size_t length;
  unsigned char second_low, second_high;
};

Lead classify_lead(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Decodes [p, p + n) into the sink and returns the bytes consumed. Without
// `final`, it stops before a well-formed but incomplete sequence at the end.
template <class Sink>
std::size_t decode_run(const unsigned char* p, std::size_t n, bool final, Sink& sink) {
  std::size_t i = 0;
  std::size_t valid_start = 0;  // start of the run of valid bytes not yet sunk
  auto flush_valid = [&](std::size_t end) {
    if (end > valid_start) sink.valid(p + valid_start, end - valid_start);
  };
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = classify_lead(b);
    if (lead.length == 0) {
      flush_valid(i);
      sink.replacement();
      valid_start = ++i;
      continue;
    }
    // Walk the sequence as far as it stays well formed.
    std::size_t k = 1;
    while (k < lead.length && i + k < n) {
      const unsigned char c = p[i + k];
      const bool ok = k == 1 ? (c >= lead.second_low && c <= lead.second_high) : is_utf8_continuation(c);
      if (!ok) break;
      ++k;
    }
    if (k == lead.length) {
      i += k;
      continue;
    }
    if (i + k == n && !final) {
      flush_valid(i);
      return i;  // incomplete at the end: wait for more
    }
    flush_valid(i);
    sink.replacement();  // the maximal ill-formed subpart [i, i + k)
    i += k;
    valid_start = i;
  }
  flush_valid(n);
  return n;
}

struct StringSink {
  std::string& out;
  std::uint64_t& counted;
  void valid(const unsigned char* p, std::size_t n) {
    out.append(reinterpret_cast<const char*>(p), n);
    counted += n;
  }
  void replacement() {
    out.append(kReplacementCharacter);
    counted += kReplacementCharacter.size();
  }
};

struct CountSink {
  std::uint64_t& counted;
  void valid(const unsigned char*, std::size_t n) { counted += n; }
  void replacement() { counted += kReplacementCharacter.size(); }
};

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::uint64_t counted = 0;
  StringSink sink{out, counted};
  decode_run(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true, sink);
  return out;
}

template <class Sink>
void Utf8LossyDecoder::feed(std::string_view bytes, Sink& sink) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  if (pending_size_ > 0) {
    // A pending sequence needs at most three more bytes to resolve.
    unsigned char joined[7];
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

bool is_valid_utf8(std::string_view bytes) {
  struct Checker {
    bool ok = true;
    void valid(const unsigned char*, std::size_t) {}
    void replacement() { ok = false; }
  } checker;
  decode_run(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true, checker);
  return checker.ok;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (std::size_t chars = 0; chars < count && i < n; ++chars) {
    const Lead lead = classify_lead(p[i]);
    std::size_t k = 1;
    if (lead.length > 1) {
      while (k < lead.length && i + k < n) {
        const unsigned char c = p[i + k];
        if (!(k == 1 ? (c >= lead.second_low && c <= lead.second_high) : is_utf8_continuation(c))) break;
        ++k;
      }
      if (k != lead.length) k = 1;  // an ill-formed byte counts alone
    }
    i += k;
  }
  return i;
}

}  // namespace zelto::tools
