/*
 * Turns the JSON body of a model listing into ProbedModel records. parse_model_list finds the
 * array and hands its elements one by one to probed_model_from_json, which drops those without a
 * usable id and fills the rest from whichever of several field spellings is present. Lookups go
 * through small typed readers, so a missing or oddly typed field reads as absent instead of
 * failing the whole list. Nothing is kept between calls.
 */
#include "runner/src/state/credentials/probed_models.hpp"

#include <array>
#include <string_view>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::credentials {
namespace {

// The value at a JSON pointer made of plain member names ("/a/b").
const json::Value* at_pointer(const json::Value& root, std::string_view pointer) {
  const json::Value* at = &root;
  while (!pointer.empty()) {
    // Drops the first character unchecked, so a pointer must begin with "/".
    // "/top_provider/context_length" gives the name "top_provider" and leaves "/context_length"
    // for the next round.
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    const std::string_view name = pointer.substr(0, end);
    if (!at->is_object()) return nullptr;
    at = at->find(name);
    if (at == nullptr) return nullptr;
    // The rest keeps its own "/" for the next round. After the last name, end is npos, which
    // substr would reject by throwing, so an empty view ends the loop.
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
  }
  return at;
}

// The first non-negative whole number at the pointers; 0 counts as absent.
template <std::size_t N>
std::optional<std::uint64_t> first_count(const json::Value& entry, const std::array<std::string_view, N>& pointers) {
  for (const std::string_view pointer : pointers) {
    const json::Value* value = at_pointer(entry, pointer);
    if (value == nullptr || !value->is_integer()) continue;
    const std::optional<std::uint64_t> count = value->as_u64();
    if (!count) continue;
    // A zero ends the search instead of moving on: {"context_length": 0, "context_window": 8192}
    // gives none.
    if (*count == 0) return std::nullopt;
    return count;
  }
  return std::nullopt;
}

// Blank text comes back as an empty string, not as none, so callers have to test for both.
std::optional<std::string> trimmed_string(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(text::trim_unicode(value->as_string()));
}

bool holds_string(const json::Value& array, std::string_view wanted) {
  for (const json::Value& item : array.as_array()) {
    if (item.is_string() && item.as_string() == wanted) return true;
  }
  return false;
}

// Searched for anywhere in the lower-cased id, so new words must be lower case.
// "gpt-4o-audio-preview" is caught by "audio".
constexpr std::array<std::string_view, 14> not_chat_id_words = {
    "embed", "rerank", "whisper", "tts",     "transcribe", "realtime", "audio",
    "dall-e", "image", "sora",   "moderation", "babbage",  "davinci",  "guard"};
// Compared with the whole "type" text, case included, unlike the id words.
constexpr std::array<std::string_view, 8> not_chat_types = {"tts",    "image",      "audio",     "video",
                                                           "rerank", "embedding", "transcribe", "moderation"};

// The first sign against chat wins, so a matching id word cannot be overruled by the entry's own
// fields. An entry without such signs counts as a chat model.
bool is_not_chat(const json::Value& entry, std::string_view id) {
  const std::string lower = text::ascii_lowered(id);
  for (const std::string_view word : not_chat_id_words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  if (const json::Value* type = entry.find("type"); type != nullptr && type->is_string()) {
    for (const std::string_view t : not_chat_types) {
      if (type->as_string() == t) return true;
    }
  }
  if (const json::Value* chat = at_pointer(entry, "/capabilities/completion_chat");
      chat != nullptr && chat->is_bool() && !chat->as_bool()) {
    return true;
  }
  // An empty list holds no "text", so it rules the entry out.
  if (const json::Value* out = at_pointer(entry, "/architecture/output_modalities"); out != nullptr && out->is_array()) {
    return !holds_string(*out, "text");
  }
  return false;
}

// None means the entry says nothing about images, which is kept apart from a stated false.
std::optional<bool> accepts_images(const json::Value& entry) {
  // The first pointer that leads to an array decides, even an empty one; the vision flag counts
  // only when neither does.
  for (const std::string_view pointer : {"/architecture/input_modalities", "/modalities/input"}) {
    const json::Value* input = at_pointer(entry, pointer);
    if (input != nullptr && input->is_array()) return holds_string(*input, "image");
  }
  const json::Value* vision = at_pointer(entry, "/capabilities/vision");
  if (vision != nullptr && vision->is_bool()) return vision->as_bool();
  return std::nullopt;
}

}  // namespace

std::optional<ProbedModel> probed_model_from_json(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  std::optional<std::string> id = trimmed_string(entry.find("id"));
  // Tried only when "id" is missing or not a string. A blank "id" still counts as found, and the
  // entry is then dropped.
  if (!id) id = trimmed_string(entry.find("name"));
  if (!id || id->empty()) return std::nullopt;

  ProbedModel model;
  // id is moved from here, so the lines below read model.id.
  model.id = std::move(*id);
  std::optional<std::string> name = trimmed_string(entry.find("display_name"));
  if (!name) name = trimmed_string(entry.find("name"));
  if (name && !name->empty() && *name != model.id) model.name = std::move(name);
  model.context_window = first_count(
      entry, std::array<std::string_view, 6>{"/context_length", "/context_window", "/max_model_len",
                                             "/max_context_length", "/max_input_tokens",
                                             "/top_provider/context_length"});
  model.max_output = first_count(entry, std::array<std::string_view, 3>{"/max_output_tokens", "/max_completion_tokens",
                                                                      "/top_provider/max_completion_tokens"});
  model.images = accepts_images(entry);
  model.not_chat = is_not_chat(entry, model.id);
  return model;
}

std::optional<std::vector<ProbedModel>> parse_model_list(const json::Value& body) {
  // A "data" member of the wrong type still wins over "models", and the result is then none.
  const json::Value* list = body.is_object() ? body.find("data") : nullptr;
  if (list == nullptr && body.is_object()) list = body.find("models");
  if (list == nullptr) list = &body;
  if (!list->is_array()) return std::nullopt;
  std::vector<ProbedModel> models;
  for (const json::Value& entry : list->as_array()) {
    // Order and duplicates are kept. If no entry is usable, the result is an empty list, not none.
    if (auto model = probed_model_from_json(entry)) models.push_back(std::move(*model));
  }
  return models;
}

}  // namespace zelto::credentials
