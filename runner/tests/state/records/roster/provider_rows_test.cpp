// Provider rows: their text and value forms, the rows built from what the
// credentials hold, key masking, custom models' levels, display names and
// the name clash test.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/provider_rows.hpp"

namespace zelto::roster {
namespace {

using models::ThinkingLevel;

models::RawModel catalog_model(std::string provider, std::string id, std::vector<ThinkingLevel> levels) {
  models::RawModel model;
  model.provider = std::move(provider);
  model.id = std::move(id);
  model.name = model.id;
  model.levels = std::move(levels);
  return model;
}

// A catalog of the tests' own, not the program's.
const models::Catalog& test_catalog() {
  static const models::Catalog catalog{
      "2026-01-01T00:00:00Z",
      {catalog_model("deepseek", "deepseek-reasoner", {ThinkingLevel::high, ThinkingLevel::max}),
       catalog_model("opencode", "glm-4.6", {}),
       catalog_model("anthropic", "claude-sonnet-4-5", {ThinkingLevel::off, ThinkingLevel::low})},
      {}};
  return catalog;
}

std::string rows_text(const std::vector<ProviderStatus>& rows) {
  std::string out = "[";
  for (const ProviderStatus& row : rows) {
    if (out.size() > 1) out += ',';
    write_provider_status_json(out, row);
  }
  return out + "]";
}

TEST(ProviderStatusRecord, TextAndValueForms) {
  ProviderStatus custom{"custom:lab", true, "sk-…abcd · https://lab.example/v1", "https://lab.example/v1", "Lab",
                        CustomApi::responses,
                        {StatusModel{CustomModel{"m", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                     {ThinkingLevel::low, ThinkingLevel::medium, ThinkingLevel::high}},
                         StatusModel{CustomModel{"big", "Big", 200000, 8192, true}, {}}}};
  EXPECT_EQ(provider_status_json(custom),
            R"({"kind":"custom:lab","is_connected":true,"detail":"sk-…abcd · https://lab.example/v1",)"
            R"("base_url":"https://lab.example/v1","name":"Lab","api":"responses","models":[)"
            R"({"id":"m","levels":["low","medium","high"]},)"
            R"({"id":"big","name":"Big","context_window":200000,"max_output":8192,"images":true,"levels":[]}]})");
  EXPECT_EQ(json::write_compact(write_provider_status_value(custom)),
            R"({"api":"responses","base_url":"https://lab.example/v1","detail":"sk-…abcd · https://lab.example/v1",)"
            R"("is_connected":true,"kind":"custom:lab","models":[{"id":"m","levels":["low","medium","high"]},)"
            R"({"context_window":200000,"id":"big","images":true,"levels":[],"max_output":8192,"name":"Big"}],)"
            R"("name":"Lab"})");
  EXPECT_EQ(provider_status_json(ProviderStatus{"deepseek", false, "Not connected"}),
            R"({"kind":"deepseek","is_connected":false,"detail":"Not connected"})");

  std::string model_text;
  write_status_model_json(model_text, custom.models[0]);
  EXPECT_EQ(model_text, R"({"id":"m","levels":["low","medium","high"]})");
  EXPECT_EQ(json::write_compact(write_status_model_value(custom.models[1])),
            R"({"context_window":200000,"id":"big","images":true,"levels":[],"max_output":8192,"name":"Big"})");
  EXPECT_EQ(json::write_compact(write_custom_model_value(custom.models[1].model)),
            R"({"context_window":200000,"id":"big","images":true,"max_output":8192,"name":"Big"})");
  EXPECT_EQ(json::write_compact(write_custom_model_value(CustomModel{"m"})), R"({"id":"m"})");

  const struct {
    CustomApi api;
    std::string_view name;
  } apis[] = {{CustomApi::chat_completions, "chat-completions"},
              {CustomApi::responses, "responses"},
              {CustomApi::messages, "messages"}};
  for (const auto& a : apis) {
    EXPECT_EQ(custom_api_name(a.api), a.name);
    std::string text;
    write_custom_api_json(text, a.api);
    std::string quoted(1, '"');
    quoted.append(a.name).push_back('"');
    EXPECT_EQ(text, quoted);
    EXPECT_EQ(write_custom_api_value(a.api), json::Value(a.name));
  }
}

TEST(ProviderRows, NothingConnected) {
  EXPECT_EQ(rows_text(build_provider_statuses({}, test_catalog())),
            R"([{"kind":"deepseek","is_connected":false,"detail":"Not connected"},)"
            R"({"kind":"anthropic","is_connected":false,"detail":"Not connected"},)"
            R"({"kind":"opencode","is_connected":false,"detail":"Not connected"},)"
            R"({"kind":"opencode-go","is_connected":false,"detail":"Not connected"},)"
            R"({"kind":"chatgpt","is_connected":false,"detail":"Not connected"},)"
            R"({"kind":"grok","is_connected":false,"detail":"Not connected"}])");
}

TEST(ProviderRows, ConnectedProviders) {
  ProviderRowInputs inputs;
  inputs.deepseek = ApiKeyConnection{"  sk-1234567890abcdefWXYZ \n", std::nullopt};
  inputs.anthropic = ApiKeyConnection{"sk-ant-0123456789-abcdEFGH", "https://proxy.example"};
  inputs.opencode_go = ApiKeyConnection{"short-key", std::nullopt};
  inputs.chatgpt = SignInConnection{"ada@example.com"};
  inputs.grok = SignInConnection{std::nullopt};
  inputs.custom = {
      CustomProviderEntry{"custom:zeta", "Zeta", CustomApi::messages, "https://z.example", "   ", {}, 200},
      CustomProviderEntry{"custom:beta",
                          "Beta",
                          CustomApi::chat_completions,
                          "http://127.0.0.1:8080/v1",
                          "beta-key-0123456789-xyz",
                          {CustomModel{"org/deepseek-reasoner-20250101"}, CustomModel{"glm-4.6", "GLM"},
                           CustomModel{"mystery-1"}},
                          100},
      CustomProviderEntry{"custom:alpha", "Alpha", CustomApi::responses, "https://a.example", "", {}, 200},
  };
  EXPECT_EQ(rows_text(build_provider_statuses(inputs, test_catalog())),
            R"([{"kind":"deepseek","is_connected":true,"detail":"sk-…WXYZ"},)"
            R"({"kind":"anthropic","is_connected":true,"detail":"sk-…EFGH · https://proxy.example",)"
            R"("base_url":"https://proxy.example"},)"
            R"({"kind":"opencode","is_connected":false,"detail":"Not connected"},)"
            R"({"kind":"opencode-go","is_connected":true,"detail":"••••"},)"
            R"({"kind":"chatgpt","is_connected":true,"detail":"ada@example.com"},)"
            R"({"kind":"grok","is_connected":true,"detail":"Signed in"},)"
            R"({"kind":"custom:beta","is_connected":true,"detail":"bet…-xyz · http://127.0.0.1:8080/v1",)"
            R"("base_url":"http://127.0.0.1:8080/v1","name":"Beta","api":"chat-completions","models":[)"
            R"({"id":"org/deepseek-reasoner-20250101","levels":["high","max"]},)"
            R"({"id":"glm-4.6","name":"GLM","levels":[]},)"
            R"({"id":"mystery-1","levels":["low","medium","high"]}]},)"
            R"({"kind":"custom:alpha","is_connected":true,"detail":"https://a.example","base_url":"https://a.example",)"
            R"("name":"Alpha","api":"responses"},)"
            R"({"kind":"custom:zeta","is_connected":true,"detail":"https://z.example","base_url":"https://z.example",)"
            R"("name":"Zeta","api":"messages"}])");
  EXPECT_EQ(list_provider_ids(inputs),
            (std::vector<std::string>{"deepseek", "anthropic", "opencode", "opencode-go", "chatgpt", "grok",
                                      "custom:beta", "custom:alpha", "custom:zeta"}));
}

TEST(ProviderRows, KeyMasking) {
  const struct {
    std::string_view name;
    std::string_view key;
    std::string_view shown;
  } cases[] = {
      {"empty", "", "••••"},
      {"blank", " \t\n", "••••"},
      {"eight characters", "abcdefgh", "••••"},
      {"fifteen characters", "abcdefghijklmno", "••••"},
      {"nineteen characters", "abcdefghijklmnopqrs", "••••"},
      {"twenty characters", "abcdefghijklmnopqrst", "abc…qrst"},
      {"a real key", "sk-proj-0123456789abcdefghijklmnopqrstuvwxyz", "sk-…wxyz"},
      {"white space trimmed", "\u00a0 abcdefghijklmnopqrst\u3000", "abc…qrst"},
      {"cut on characters", "\u00e9\u00e9\u00e9\u00e9-0123456789-\u00e8\u00e8\u00e8\u00e8", "\u00e9\u00e9\u00e9…\u00e8\u00e8\u00e8\u00e8"},
      {"nineteen wide characters", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "••••"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.key), c.shown) << c.name;
}

TEST(ProviderRows, CatalogLevels) {
  const struct {
    std::string_view id;
    std::vector<ThinkingLevel> levels;
  } cases[] = {
      {"deepseek-reasoner", {ThinkingLevel::high, ThinkingLevel::max}},
      {"vendor/deepseek-reasoner", {ThinkingLevel::high, ThinkingLevel::max}},
      {"deepseek-reasoner-20250101", {ThinkingLevel::high, ThinkingLevel::max}},
      {"claude-sonnet-4-5", {ThinkingLevel::off, ThinkingLevel::low}},
      {"glm-4.6", {}},
      {"deepseek-reasoner-x1", {ThinkingLevel::low, ThinkingLevel::medium, ThinkingLevel::high}},
      {"DeepSeek-Reasoner", {ThinkingLevel::low, ThinkingLevel::medium, ThinkingLevel::high}},
      {"", {ThinkingLevel::low, ThinkingLevel::medium, ThinkingLevel::high}},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_levels_for_model(test_catalog(), c.id), c.levels) << c.id;
}

TEST(ProviderRows, DisplayNamesAndClashes) {
  ProviderRowInputs inputs;
  inputs.custom = {CustomProviderEntry{"custom:lab", "My Lab", CustomApi::responses, "https://l", "", {}, 1},
                   CustomProviderEntry{"custom:cafe", "Caf\u00e9", CustomApi::messages, "https://c", "", {}, 2}};
  const struct {
    std::string_view id, name;
  } names[] = {
      {"deepseek", "DeepSeek"},     {"anthropic", "Anthropic"},   {"opencode", "OpenCode Zen"},
      {"opencode-go", "OpenCode Go"}, {"chatgpt", "ChatGPT"},     {"grok", "Grok"},
      {"custom:lab", "My Lab"},     {"custom:gone", "gone"},      {"custom:", ""},
      {"other", "other"},           {"Custom:x", "Custom:x"},
  };
  for (const auto& n : names) EXPECT_EQ(provider_display_name(inputs, n.id), n.name) << n.id;
  EXPECT_EQ(builtin_provider_display_name("grok"), "Grok");
  EXPECT_EQ(builtin_provider_display_name("custom:lab"), std::nullopt);

  const struct {
    std::string_view name;
    std::optional<std::string_view> own_id;
    std::string_view wanted;
    bool clashes;
  } cases[] = {
      {"a new provider named like a built-in", std::nullopt, "deepseek", true},
      {"built-in in capitals", std::nullopt, "OPENCODE ZEN", true},
      {"another custom provider's name", "custom:cafe", "my lab", true},
      {"its own name in other case", "custom:lab", "MY LAB", false},
      {"only ASCII letters fold", std::nullopt, "CAF\u00c9", false},
      {"the same non-ASCII name", std::nullopt, "caf\u00e9", true},
      {"a longer name", std::nullopt, "DeepSeek ", false},
      {"a free name", std::nullopt, "Mistral", false},
      {"a slug is no name", std::nullopt, "lab", false},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_name_clashes(inputs, c.own_id, c.wanted), c.clashes) << c.name;
}

}  // namespace
}  // namespace zelto::roster
