// The one JSON value type of zelto.
//
// Object members are kept in ascending unsigned byte order of their keys
// ("B" < "_a" < "a" < "é"), so every writer that walks a Value writes keys in
// that order. Two values are equal exactly when their compact texts are
// equal: u64 5 equals i64 5, 1 differs from 1.0, 0.0 differs from -0.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelto::json {

class Value;
using Array = std::vector<Value>;

// Members sorted by key bytes; a key appears once.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  Object() = default;
  // Later members replace earlier ones with the same key.
  Object(std::initializer_list<Member> members);
  // Takes members in any order; of repeated keys the last one is kept.
  static Object from_members(std::vector<Member> members);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts or replaces; returns the stored value.
  Value& set(std::string key, Value value);
  // Inserts null when missing.
  Value& operator[](std::string_view key);
  bool erase(std::string_view key);

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  // Non-negative integers are stored unsigned, negative ones signed, so the
  // same number has one representation whatever type it came from.
  Value(int n) : data_(from_signed(n)) {}
  Value(long n) : data_(from_signed(n)) {}
  Value(long long n) : data_(from_signed(n)) {}
  Value(unsigned n) : data_(static_cast<std::uint64_t>(n)) {}
  Value(unsigned long n) : data_(static_cast<std::uint64_t>(n)) {}
  Value(unsigned long long n) : data_(static_cast<std::uint64_t>(n)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const;
  bool is_null() const { return data_.index() == 0; }
  bool is_bool() const { return data_.index() == 1; }
  bool is_integer() const { return data_.index() == 2 || data_.index() == 3; }
  bool is_float() const { return data_.index() == 4; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return data_.index() == 5; }
  bool is_array() const { return data_.index() == 6; }
  bool is_object() const { return data_.index() == 7; }

  // Typed access; the caller checks the kind first (a wrong kind aborts).
  bool as_bool() const;
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Numeric views: nullopt when the value is not a number that fits.
  std::optional<std::uint64_t> as_u64() const;  // integers only
  std::optional<std::int64_t> as_i64() const;   // integers only
  std::optional<double> as_f64() const;         // any number, integers rounded

  // Object member lookup; nullptr when not an object or the key is missing.
  const Value* find(std::string_view key) const;
  // Member access that turns null into an empty object first.
  Value& operator[](std::string_view key);

  // The stored integer of the exact kind; the caller checks kind() first.
  std::uint64_t unsigned_value() const;
  std::int64_t signed_value() const;
  double float_value() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Data =
      std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  static Data from_signed(long long n) {
    if (n >= 0) return Data(std::in_place_index<2>, static_cast<std::uint64_t>(n));
    return Data(std::in_place_index<3>, static_cast<std::int64_t>(n));
  }

  Data data_;
};

}  // namespace zelto::json
