/*
 * Reads named members out of a call's JSON params without throwing on a wrong shape. The readers
 * go through find_param, so non-object params look the same as an absent key, and each then
 * applies its own type check. Only require_string_param turns a bad value into an error.
 */
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::api_params {

const json::Value* find_param(const json::Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  return params.find(key);
}

std::optional<std::string> optional_string_param(const json::Value& params, std::string_view key) {
  const json::Value* member = find_param(params, key);
  // The empty string counts as absent here, which is what lets require_string_param reject it too.
  if (member == nullptr || !member->is_string() || member->as_string().empty()) return std::nullopt;
  return member->as_string();
}

Result<std::string> require_string_param(const json::Value& params, std::string_view key) {
  auto text = optional_string_param(params, key);
  // {"id": ""} and {"id": 5} both give "missing id", as an absent id does.
  if (!text) return fail("missing " + std::string(key));
  return std::move(*text);
}

std::string string_or_empty_param(const json::Value& params, std::string_view key) {
  const json::Value* member = find_param(params, key);
  if (member == nullptr || !member->is_string()) return {};
  return member->as_string();
}

std::vector<std::string> id_list_param(const json::Value& params, std::string_view key) {
  const json::Value* member = find_param(params, key);
  if (member == nullptr || !member->is_array()) return {};
  std::vector<std::string> ids;
  ids.reserve(member->as_array().size());
  for (const json::Value& item : member->as_array()) {
    // One item of another type discards the whole list: ["a", 3, "b"] gives no ids, not two.
    if (!item.is_string()) return {};
    ids.push_back(item.as_string());
  }
  return ids;
}

std::optional<std::uint64_t> count_param(const json::Value& params, std::string_view key) {
  const json::Value* member = find_param(params, key);
  if (member == nullptr) return std::nullopt;
  return member->as_u64();
}

}  // namespace zelto::api_params
