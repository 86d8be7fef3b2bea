/*
 * Stores an object's members in one flat vector sorted by key and compares JSON values as their
 * written text would compare. Bulk construction sorts once and drops repeats; later lookups,
 * insertions and removals binary search that order, so code that changes a key through the mutable
 * iterators must keep it strictly ascending. Indexing a value passes on to its object. Equality
 * recurses through arrays and objects, pairing members by position.
 */
#include "base/src/json/value.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "base/src/json/scalar_text.hpp"

namespace zelto::json {

namespace {

// std::string compares its bytes as unsigned char, so a key that starts with 0xC3 sorts after "a"
// even where char is signed.
bool key_less(const Object::Member& a, const Object::Member& b) { return a.first < b.first; }

// Moves `members` into key order; of equal keys the last is kept.
std::vector<Object::Member> sorted_unique(std::vector<Object::Member> members) {
  // Strict order also rules out repeated keys, so input that passes needs neither the sort nor the
  // removal pass below.
  auto strictly_sorted = [&] {
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!(members[i - 1].first < members[i].first)) return false;
    }
    return true;
  };
  if (strictly_sorted()) return members;
  // Most objects have a handful of members: an insertion sort (stable too)
  // takes no buffer, where stable_sort allocates one per object.
  constexpr std::size_t kFewMembers = 16;
  if (members.size() <= kFewMembers) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      // Both comparisons are strict, so equal keys stay in the order given; the removal pass
      // relies on this to find the last one at the end of its run.
      if (!key_less(members[i], members[i - 1])) continue;
      Object::Member moving = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && key_less(moving, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(moving);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), key_less);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Only the last member of a run of equal keys gets past this. With a=1, a=2, b=3, the first is
    // skipped, a=2 moves to slot 0 and b=3 to slot 1. Writes never go beyond slot i, so the next
    // key is still intact here.
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
  return members;
}

}  // namespace

Object::Object(std::initializer_list<Member> members)
    : members_(sorted_unique(std::vector<Member>(members))) {}

Object Object::from_members(std::vector<Member> members) {
  Object object;
  object.members_ = sorted_unique(std::move(members));
  return object;
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it == members_.end() || it->first != key) return nullptr;
  return &it->second;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

Value& Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  // The search stopped at the first greater key, so inserting here keeps the order. Members shift
  // and the vector may reallocate, which invalidates references and pointers to members obtained
  // earlier.
  return members_.insert(it, Member(std::move(key), std::move(value)))->second;
}

Value& Object::operator[](std::string_view key) {
  if (Value* found = find(key)) return *found;
  return set(std::string(key), Value());
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

// The enumerators of Kind must stay in the order of Data's alternatives; the literal indexes in
// as_f64() and the is_ tests depend on that order too.
Value::Kind Value::kind() const { return static_cast<Kind>(data_.index()); }

bool Value::as_bool() const { return std::get<bool>(data_); }
const std::string& Value::as_string() const { return std::get<std::string>(data_); }
std::string& Value::as_string() { return std::get<std::string>(data_); }
const Array& Value::as_array() const { return std::get<Array>(data_); }
Array& Value::as_array() { return std::get<Array>(data_); }
const Object& Value::as_object() const { return std::get<Object>(data_); }
Object& Value::as_object() { return std::get<Object>(data_); }

std::uint64_t Value::unsigned_value() const { return std::get<std::uint64_t>(data_); }
std::int64_t Value::signed_value() const { return std::get<std::int64_t>(data_); }
double Value::float_value() const { return std::get<double>(data_); }

std::optional<std::uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  return std::nullopt;  // negative integers are always stored signed
}

std::optional<std::int64_t> Value::as_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&data_)) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (data_.index()) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case 2: return static_cast<double>(std::get<2>(data_));
    case 3: return static_cast<double>(std::get<3>(data_));
    case 4: return std::get<4>(data_);
    default: return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

Value& Value::operator[](std::string_view key) {
  // With v null, v["a"]["b"] = 1 makes v an object, inserts "a" as null, then turns that null into
  // an object in the same way.
  if (is_null()) data_ = Object();
  return as_object()[key];
}

namespace {

// Strings compare as they are written: invalid UTF-8 is written as U+FFFD.
bool same_text(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Repair leaves valid text unchanged, so two valid strings with different bytes differ. Copies
  // are built only when a side is invalid: a lone byte 0xFF then equals a real U+FFFD.
  if (is_valid_utf8(a) && is_valid_utf8(b)) return false;
  std::string x, y;
  append_repaired_utf8(x, a);
  append_repaired_utf8(y, b);
  return x == y;
}

}  // namespace

// Compact-text equality: integers compare by number whatever their stored
// kind, floats by the text they are written as (bit-identical, or both
// written as null: NaN and infinities, which then also equal a JSON null),
// strings and keys as repaired UTF-8. Compact texts parse unambiguously, so
// comparing the trees this way is comparing their texts.
bool operator==(const Value& a, const Value& b) {
  auto is_null_text = [](const Value& v) {
    return v.is_null() || (v.is_float() && !std::isfinite(v.float_value()));
  };
  // This must precede the index test: NaN and null have different indexes but the same text.
  if (is_null_text(a) || is_null_text(b)) return is_null_text(a) && is_null_text(b);
  if (a.is_integer() && b.is_integer()) {
    if (a.as_u64() && b.as_u64()) return *a.as_u64() == *b.as_u64();
    // At least one side is stored signed here. 18446744073709551615 and -1 share their bits, but
    // as_i64() gives nullopt for the first, so they differ.
    auto ai = a.as_i64(), bi = b.as_i64();
    return ai && bi && *ai == *bi;
  }
  if (a.data_.index() != b.data_.index()) return false;
  switch (a.kind()) {
    case Value::Kind::boolean: return a.as_bool() == b.as_bool();
    case Value::Kind::floating:
      // Comparing bits keeps 0.0 apart from -0.0, which a plain == would call equal.
      return std::bit_cast<std::uint64_t>(a.float_value()) == std::bit_cast<std::uint64_t>(b.float_value());
    case Value::Kind::string: return same_text(a.as_string(), b.as_string());
    case Value::Kind::array: return a.as_array() == b.as_array();
    case Value::Kind::object: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      // The std::equal below reads as many members of y as x has, so the sizes must match first.
      if (x.size() != y.size()) return false;
      return std::equal(x.begin(), x.end(), y.begin(), [](const Object::Member& m, const Object::Member& n) {
        return same_text(m.first, n.first) && m.second == n.second;
      });
    }
    default: return true;
  }
}

}  // namespace zelto::json
