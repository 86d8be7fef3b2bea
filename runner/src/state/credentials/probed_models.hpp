// The model list a server answers a key probe with, read entry by entry
// into what a custom provider's models are made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/src/json/value.hpp"

namespace zelto::credentials {

struct ProbedModel {
  // The entry is an embedding, speech, image or other model a chat cannot use.
  bool not_chat = false;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output;
  std::string id;
  // Absent when empty or equal to the id.
  std::optional<std::string> name;
  std::optional<bool> images;

  friend bool operator==(const ProbedModel&, const ProbedModel&) = default;
};

// One entry; none when it names no model.
std::optional<ProbedModel> probed_model_from_json(const json::Value& entry);

// The body's "data", else its "models", else the body itself; none when that
// is not an array. Entries that name no model are skipped.
std::optional<std::vector<ProbedModel>> parse_model_list(const json::Value& body);

}  // namespace zelto::credentials
