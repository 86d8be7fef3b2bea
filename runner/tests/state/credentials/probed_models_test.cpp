/*
 * Checks how a provider's model list, as JSON, is reduced to ProbedModel values. One function
 * reads a single entry and gives nothing when no usable id can be found; the other finds the array
 * in the reply, runs over its entries and skips the unusable ones. Providers name the same facts
 * differently, so the tables mostly pin which field wins and which values are ignored.
 */
#include "runner/src/state/credentials/probed_models.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"

namespace zelto::credentials {
namespace {

// A parse failure marks the test as failed but still returns a default Value, so the remaining
// rows run.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(*value) : json::Value();
}

// Sets the id alone and leaves the other fields at their defaults, so a table row also proves that
// nothing extra was filled in.
ProbedModel chat(std::string id) {
  ProbedModel m;
  m.id = std::move(id);
  return m;
}

TEST(ProbedModels, EntryTable) {
  struct Case {
    std::string_view entry;
    std::optional<ProbedModel> expected;
  };
  // Works on its own copy and returns it, so a row can state its differences from the plain model
  // inside an initializer.
  auto with = [](ProbedModel m, auto&& change) {
    change(m);
    return m;
  };
  // Text is trimmed, a non-string id falls back to the name, and a name equal to the id is not
  // stored twice. A modality list outranks capabilities.vision, so input ["text"] gives images =
  // false. For sizes, 1.5 and -3 are passed over until 32768 is found, but a 0 ends the search:
  // context_length 0 leaves the window unset although context_window says 4096.
  const Case cases[] = {
      {R"({"id":" m1 ","display_name":"Model One"})",
       with(chat("m1"), [](ProbedModel& m) { m.name = "Model One"; })},
      {R"({"id":7,"name":"named"})", chat("named")},
      {R"({"id":"same","name":" same "})", chat("same")},
      {R"({"id":"  "})", std::nullopt},
      {R"({"name":5})", std::nullopt},
      {R"("m1")", std::nullopt},
      {R"({"id":"text-Embed-3"})", with(chat("text-Embed-3"), [](ProbedModel& m) { m.not_chat = true; })},
      {R"({"id":"whisper-1"})", with(chat("whisper-1"), [](ProbedModel& m) { m.not_chat = true; })},
      {R"({"id":"e5","type":"embedding"})", with(chat("e5"), [](ProbedModel& m) { m.not_chat = true; })},
      {R"({"id":"p","architecture":{"output_modalities":["image"]}})",
       with(chat("p"), [](ProbedModel& m) { m.not_chat = true; })},
      {R"({"id":"p","architecture":{"output_modalities":["image","text"],"input_modalities":["text","image"]}})",
       with(chat("p"), [](ProbedModel& m) { m.images = true; })},
      {R"({"id":"p","modalities":{"input":["text"]},"capabilities":{"vision":true}})",
       with(chat("p"), [](ProbedModel& m) { m.images = false; })},
      {R"({"id":"p","capabilities":{"vision":true,"completion_chat":false}})", with(chat("p"), [](ProbedModel& m) {
         // The two capabilities are read independently, so a model can accept images and still not
         // be a chat model.
         m.images = true;
         m.not_chat = true;
       })},
      {R"({"id":"c","context_length":1.5,"context_window":-3,"max_model_len":32768})",
       with(chat("c"), [](ProbedModel& m) { m.context_window = 32768; })},
      {R"({"id":"c","context_length":0,"context_window":4096})", chat("c")},
      {R"({"id":"c","top_provider":{"context_length":1000,"max_completion_tokens":200}})",
       with(chat("c"), [](ProbedModel& m) {
         // Both limits can also come from the nested top_provider object when the entry itself has
         // none.
         m.context_window = 1000;
         m.max_output = 200;
       })},
      {R"({"id":"c","max_output_tokens":0,"max_completion_tokens":50})", chat("c")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probed_model_from_json(parsed(c.entry)), c.expected) << c.entry;
  }
}

TEST(ProbedModels, ListSources) {
  const std::vector<ProbedModel> one = {chat("a")};
  // The array under "data" is used even though "models" is present and empty, and the entry
  // without an id or name is skipped without failing the list.
  EXPECT_EQ(parse_model_list(parsed(R"({"data":[{"id":"a"},{"x":1}],"models":[]})")), one);
  EXPECT_EQ(parse_model_list(parsed(R"({"models":[{"id":"a"}]})")), one);
  EXPECT_EQ(parse_model_list(parsed(R"([{"id":"a"}])")), one);
  // An empty array is a valid list with no models. The two cases below give nullopt, because
  // "data" is not an array or no list is there at all.
  EXPECT_EQ(parse_model_list(parsed(R"({"data":[]})")), std::vector<ProbedModel>());
  EXPECT_EQ(parse_model_list(parsed(R"({"data":{"id":"a"}})")), std::nullopt);
  EXPECT_EQ(parse_model_list(parsed(R"({"object":"list"})")), std::nullopt);
}

}  // namespace
}  // namespace zelto::credentials
