// JSON text of a record for keeping, refused when a number in it is not
// finite: the writers put null in its place, and a kept text that its
// reader refuses (or reads as something else) would fail every later load.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::data_folder {

inline constexpr std::string_view non_finite_number_text = "a number is not finite";

// The record's text in `style`, or non_finite_number_text.
template <class T>
Result<std::string> finite_json(const T& record, json::Writer::Style style = json::Writer::Style::compact) {
  std::string out;
  json::Writer writer(out, style);
  json::write_json(writer, record);
  if (writer.non_finite_numbers() != 0) return fail(std::string(non_finite_number_text));
  return out;
}

}  // namespace zelto::data_folder
