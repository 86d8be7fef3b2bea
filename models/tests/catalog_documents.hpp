// Catalog documents for tests: the built-in text with one change, and the
// (provider, id) pairs a catalog keeps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/src/active_catalog.hpp"
#include "models/src/catalog.hpp"

namespace zelto::models::testing {

using Pair = std::pair<std::string, std::string>;

inline std::vector<Pair> pairs_of(const Catalog& catalog) {
  std::vector<Pair> pairs;
  for (const RawModel& model : catalog.models) pairs.emplace_back(model.provider, model.id);
  return pairs;
}

// The built-in catalog's pairs in order, without the given ones.
inline std::vector<Pair> builtin_pairs_without(const std::vector<Pair>& dropped = {}) {
  std::vector<Pair> pairs;
  for (Pair& pair : pairs_of(*builtin_catalog())) {
    if (std::find(dropped.begin(), dropped.end(), pair) == dropped.end()) pairs.push_back(std::move(pair));
  }
  return pairs;
}

// The built-in text with the first `from` replaced by `to`; the test fails
// when `from` is not there, so a changed document cannot pass unnoticed.
inline std::string builtin_with(std::string_view from, std::string_view to) {
  std::string text(builtin_catalog_text());
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "not in the built-in catalog: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The same, inside the one line that holds the model (provider, id).
inline std::string builtin_model_with(std::string_view provider, std::string_view id, std::string_view from,
                                      std::string_view to) {
  std::string text(builtin_catalog_text());
  const std::string head = "{\"provider\": \"" + std::string(provider) + "\", \"id\": \"" + std::string(id) + "\"";
  const std::size_t line = text.find(head);
  EXPECT_NE(line, std::string::npos) << "no model line " << head;
  if (line == std::string::npos) return text;
  const std::size_t line_end = text.find('\n', line);
  const std::size_t at = text.find(from, line);
  EXPECT_LT(at, line_end) << "not in the line of " << id << ": " << from;
  if (at < line_end) text.replace(at, from.size(), to);
  return text;
}

}  // namespace zelto::models::testing
