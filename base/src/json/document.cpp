#include "base/src/json/document.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/src/json/parse_core.hpp"

namespace zelto::json {

std::optional<std::uint64_t> Node::as_u64() const {
  if (kind() == Kind::unsigned_integer) return unsigned_value();
  return std::nullopt;
}

std::optional<std::int64_t> Node::as_i64() const {
  if (kind() == Kind::signed_integer) return signed_value();
  if (kind() == Kind::unsigned_integer && unsigned_value() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(unsigned_value());
  }
  return std::nullopt;
}

std::optional<double> Node::as_f64() const {
  switch (kind()) {
    case Kind::unsigned_integer: return static_cast<double>(unsigned_value());
    case Kind::signed_integer: return static_cast<double>(signed_value());
    case Kind::floating: return float_value();
    default: return std::nullopt;
  }
}

namespace {
constexpr std::size_t max_reserved_entries = std::size_t{1} << 16;

// Every key and value after the first value follows a '{', '[', ',' or ':',
// so one more than their count bounds the entries. Characters inside strings
// only make the bound larger. Reserving from a guess of one entry per so
// many bytes left the built-in model catalog (compact, one entry per nine
// bytes) a growth that copied its entries and touched half as much memory
// again, at every start.
// Stops counting at `cap`, so a large text is not read twice for nothing.
// A check after every byte kept the compiler from counting more than one at
// a time, and the count then cost a stored row of messages as much as its
// parse: sixteen bytes are counted at a time instead, in one counter a byte
// position, and the cap looked at once for each 256 bytes.
std::size_t entries_bound(std::string_view text, std::size_t cap) {
  std::size_t bound = 1;
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  const __m128i open_object = _mm_set1_epi8('{');
  const __m128i open_array = _mm_set1_epi8('[');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i colon = _mm_set1_epi8(':');
  constexpr int blocks_per_check = 16;  // each byte counter stays below 256
  while (end - p >= 16 && bound < cap) {
    __m128i counts = _mm_setzero_si128();
    for (int block = 0; block < blocks_per_check && end - p >= 16; ++block, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open_object), _mm_cmpeq_epi8(v, open_array)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, colon)));
      counts = _mm_sub_epi8(counts, hit);  // a hit is -1
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());  // two sums of eight counters
    bound += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p != end && bound < cap; ++p) {
    const char c = *p;
    bound += static_cast<std::size_t>(c == '{' || c == '[' || c == ',' || c == ':');
  }
  return std::min(bound, cap);
}
}  // namespace

class DocumentBuilder {
 public:
  // Starts the document afresh, keeping the storage it has.
  DocumentBuilder(Document& document, std::string_view text) : document_(document) {
    document_.text_ = text;
    document_.entries_.clear();
    document_.strings_.clear();
  }

  std::string& decode_buffer() { return document_.strings_; }

  void begin_object(std::size_t begin) { open(Value::Kind::object, begin); }
  void begin_array(std::size_t begin) { open(Value::Kind::array, begin); }
  void end_container(std::size_t end) {
    Document::Entry& entry = document_.entries_[open_[--depth_]];
    entry.end = end;
    entry.next = document_.entries_.size();
  }

  void key(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end) {
    ++document_.entries_[open_[depth_ - 1]].count;
    push_string(raw, decoded, mark, begin, end);
  }
  void string(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end) {
    count_element();
    push_string(raw, decoded, mark, begin, end);
  }
  void null(std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::null, begin, end);
  }
  void boolean(bool value, std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::boolean, begin, end).boolean = value;
  }
  void unsigned_integer(std::uint64_t value, std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::unsigned_integer, begin, end).unsigned_integer = value;
  }
  void signed_integer(std::int64_t value, std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::signed_integer, begin, end).signed_integer = value;
  }
  void floating(double value, std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::floating, begin, end).floating = value;
  }

 private:
  Document::Entry& push(Value::Kind kind, std::size_t begin, std::size_t end) {
    if (document_.entries_.size() == document_.entries_.capacity()) [[unlikely]] make_room(begin);
    Document::Entry& entry = document_.entries_.emplace_back();
    entry.kind = kind;
    entry.begin = begin;
    entry.end = end;
    entry.next = document_.entries_.size();
    return entry;
  }

  void push_string(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end) {
    Document::Entry& entry = push(Value::Kind::string, begin, end);
    entry.decoded = decoded;
    if (decoded) {
      entry.offset = mark;
      entry.count = document_.strings_.size() - mark;
    } else {
      entry.offset = static_cast<std::size_t>(raw.data() - document_.text_.data());
      entry.count = raw.size();
    }
  }

  // Room for every entry still to come, instead of doubling from nothing:
  // the one that starts at `begin` and one after each separator from there.
  // Made only when the room runs out, so that a document reused for text
  // after text (a page of stored rows) counts only the text that needs more
  // than an earlier one did; a fresh one counts its whole text at its first
  // entry. It grows by no more than 3 MiB of entries ahead, or its size.
  [[gnu::noinline]] void make_room(std::size_t begin) {
    std::vector<Document::Entry>& entries = document_.entries_;
    const std::size_t rest =
        entries_bound(document_.text_.substr(begin), std::max(entries.size(), max_reserved_entries));
    entries.reserve(entries.size() + rest);
  }

  // A value inside an array counts as its element (a member value is counted
  // with its key).
  void count_element() {
    if (depth_ == 0) return;
    Document::Entry& parent = document_.entries_[open_[depth_ - 1]];
    if (parent.kind == Value::Kind::array) ++parent.count;
  }

  void open(Value::Kind kind, std::size_t begin) {
    count_element();
    push(kind, begin, begin);
    open_[depth_++] = document_.entries_.size() - 1;
  }

  Document& document_;
  // The open containers' entries; the parser refuses deeper nesting before
  // it opens one more.
  std::array<std::size_t, syntax::max_depth> open_;
  std::size_t depth_ = 0;
};

Result<Document> parse_document(std::string_view text) {
  Document document;
  ZELTO_TRY_STATUS(parse_document(text, document));
  return document;
}

Status parse_document(std::string_view text, Document& document) {
  DocumentBuilder builder(document, text);
  Status parsed = detail::Parser<DocumentBuilder>(text, builder).run();
  if (!parsed.ok()) {
    document.text_ = {};
    document.entries_.clear();
    document.strings_.clear();
  }
  return parsed;
}

// Each container is built straight from its entries. The parser's nesting
// limit bounds the depth, so the recursion stays shallow.
Value Node::to_value() const {
  switch (kind()) {
    case Kind::null: return Value();
    case Kind::boolean: return Value(as_bool());
    case Kind::unsigned_integer: return Value(unsigned_value());
    case Kind::signed_integer: return Value(signed_value());
    case Kind::floating: return Value(float_value());
    case Kind::string: return Value(std::string(as_string()));
    case Kind::array: {
      Array list;
      list.reserve(size());
      for (Node element : elements()) list.push_back(element.to_value());
      return Value(std::move(list));
    }
    case Kind::object: {
      std::vector<Object::Member> members;
      members.reserve(size());
      for (const Member& member : this->members()) {
        members.emplace_back(std::string(member.name()), member.value.to_value());
      }
      return Value(Object::from_members(std::move(members)));
    }
  }
  std::abort();  // not reached: every kind is handled
}

}  // namespace zelto::json
