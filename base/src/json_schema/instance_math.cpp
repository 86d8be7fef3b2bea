/*
 * Treats JSON numbers as mathematical values, whichever kind stores them. Ordering and equality go
 * through exact, which widens to long double; the multiple test goes through decimal_of, which
 * works on integer digits and a power of ten. Uniqueness sorts elements by hash_of and settles
 * equal hashes with instances_equal, so those two must agree: values that compare equal must hash
 * equal.
 */
#include "base/src/json_schema/instance_math.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace zelto::json_schema {
namespace {

using u128 = unsigned __int128;

long double exact(const json::Value& number) {
  // long double holds every u64, i64 and double exactly on x86-64.
  if (auto u = number.as_u64()) return static_cast<long double>(*u);
  if (auto i = number.as_i64()) return static_cast<long double>(*i);
  return static_cast<long double>(*number.as_f64());
}

// |value| = digits * 10^exponent, with no trailing zero in digits.
struct Decimal {
  std::uint64_t digits = 0;
  int exponent = 0;
};

// Splits a number into digits and exponent. 0.0075 prints as 7.5e-03: digits 75, one of them after
// the point, exponent -3 - 1 = -4. Empty for an infinity or NaN.
std::optional<Decimal> decimal_of(const json::Value& number) {
  Decimal decimal;
  if (auto u = number.as_u64()) {
    decimal.digits = *u;
  } else if (auto i = number.as_i64()) {
    // Negating the lowest i64 would overflow, so one is added before the sign flips and again
    // afterwards as unsigned.
    decimal.digits = *i < 0 ? static_cast<std::uint64_t>(-(*i + 1)) + 1 : static_cast<std::uint64_t>(*i);
  } else {
    double d = std::fabs(*number.as_f64());
    if (!std::isfinite(d)) return std::nullopt;
    if (d == 0) return decimal;
    // The shortest text that reads back as d: the decimal the JSON said.
    char text[64];
    auto written = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
    std::string_view view(text, static_cast<std::size_t>(written.ptr - text));
    std::size_t e = view.find('e');
    int fraction_digits = 0;
    bool after_point = false;
    for (char c : view.substr(0, e)) {
      if (c == '.') {
        after_point = true;
        continue;
      }
      decimal.digits = decimal.digits * 10 + static_cast<std::uint64_t>(c - '0');
      if (after_point) ++fraction_digits;
    }
    int exponent = 0;
    std::string_view exponent_text = view.substr(e + 1);
    // from_chars does not take a leading plus sign.
    if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    decimal.exponent = exponent - fraction_digits;
  }
  // 1500 becomes digits 15, exponent 2; the zero test keeps the loop from running forever.
  while (decimal.digits != 0 && decimal.digits % 10 == 0) {
    decimal.digits /= 10;
    ++decimal.exponent;
  }
  return decimal;
}

// Square-and-multiply, so a large exponent takes few steps. The factors stay below 2^64 and their
// product fits u128; modulus must not be zero, and modulus 1 gives 0.
u128 power_of_ten_mod(int exponent, std::uint64_t modulus) {
  u128 result = 1 % modulus;
  u128 base = 10 % modulus;
  while (exponent > 0) {
    if (exponent & 1) result = result * base % modulus;
    base = base * base % modulus;
    exponent >>= 1;
  }
  return result;
}

// Must give equal hashes for what instances_equal calls equal. Large integers may round to the
// same double and collide, which only costs a comparison in all_unique.
std::size_t hash_of(const json::Value& value) {
  auto mix = [](std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); };
  switch (value.kind()) {
    case json::Value::Kind::null:
      return 1;
    case json::Value::Kind::boolean:
      return value.as_bool() ? 3 : 2;
    case json::Value::Kind::unsigned_integer:
    case json::Value::Kind::signed_integer:
    case json::Value::Kind::floating:
      // Equal numbers map to the same double, whatever their kind.
      return std::hash<double>{}(static_cast<double>(exact(value)));
    case json::Value::Kind::string:
      return std::hash<std::string_view>{}(value.as_string());
    case json::Value::Kind::array: {
      std::size_t seed = 5;
      for (const json::Value& element : value.as_array()) seed = mix(seed, hash_of(element));
      return seed;
    }
    case json::Value::Kind::object: {
      std::size_t seed = 7;
      for (const auto& [key, member] : value.as_object()) {
        seed = mix(mix(seed, std::hash<std::string_view>{}(key)), hash_of(member));
      }
      return seed;
    }
  }
  return 0;
}

}  // namespace

int compare_numbers(const json::Value& a, const json::Value& b) {
  long double x = exact(a);
  long double y = exact(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool is_integral(const json::Value& number) {
  if (number.is_integer()) return true;
  if (!number.is_float()) return false;
  double d = *number.as_f64();
  return std::isfinite(d) && std::floor(d) == d;
}

bool is_multiple_of(const json::Value& x, const json::Value& divisor) {
  auto value = decimal_of(x);
  auto unit = decimal_of(divisor);
  if (!value || !unit || unit->digits == 0) return false;
  if (value->digits == 0) return true;
  int shift = value->exponent - unit->exponent;
  if (shift >= 0) {
    u128 rest = value->digits % unit->digits;
    // Value 3e2 against 7: rest is 3, 10^2 mod 7 is 2, and 6 % 7 is not zero, so not a multiple.
    // Reducing first keeps the power from overflowing.
    return rest * power_of_ten_mod(shift, unit->digits) % unit->digits == 0;
  }
  // digits < 2^64 < 10^20, so a divisor scaled past that cannot divide it.
  if (-shift > 19) return false;
  u128 scaled = unit->digits;
  // 0.5 against 1: digits 5 and 1, shift -1, scaled 10, and 5 % 10 leaves 5. At 19 steps scaled
  // stays below 2^64 * 10^19, which u128 holds.
  for (int i = 0; i < -shift; ++i) scaled *= 10;
  return value->digits % scaled == 0;
}

bool instances_equal(const json::Value& a, const json::Value& b) {
  // Comes before the kind test, so that 1 and 1.0 are equal though stored as different kinds.
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Value::Kind::null:
      return true;
    case json::Value::Kind::boolean:
      return a.as_bool() == b.as_bool();
    case json::Value::Kind::string:
      return a.as_string() == b.as_string();
    case json::Value::Kind::array: {
      const json::Array& x = a.as_array();
      const json::Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!instances_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case json::Value::Kind::object: {
      const json::Object& x = a.as_object();
      const json::Object& y = b.as_object();
      if (x.size() != y.size()) return false;
      // Objects iterate in key order, so equal ones match pair by pair.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !instances_equal(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

bool all_unique(const json::Array& elements) {
  if (elements.size() < 2) return true;
  std::vector<std::pair<std::size_t, std::size_t>> hashed;
  hashed.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) hashed.emplace_back(hash_of(elements[i]), i);
  std::sort(hashed.begin(), hashed.end());
  for (std::size_t run = 0; run < hashed.size();) {
    std::size_t end = run + 1;
    while (end < hashed.size() && hashed[end].first == hashed[run].first) ++end;
    // Pairs are compared only within a run of equal hashes, so distinct elements rarely meet.
    for (std::size_t i = run; i < end; ++i) {
      for (std::size_t j = i + 1; j < end; ++j) {
        if (instances_equal(elements[hashed[i].second], elements[hashed[j].second])) return false;
      }
    }
    run = end;
  }
  return true;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  // The letter é is the bytes C3 A9; only C3 counts, since A9 has the top bits 10.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace zelto::json_schema
