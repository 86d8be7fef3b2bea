/*
 * Checks the lookups that combine a user's custom providers with the built-in model catalog: which
 * models to offer, which is the default, whether one takes images, which one reviews, and which
 * wire format an OpenCode model uses. They all work from values passed in, namely a Credentials
 * record, a parsed catalog and, where needed, an environment reader. The tests share one small
 * catalog and one record built by with_custom, and nothing touches the network or the real
 * environment.
 */
#include "runner/src/state/credentials/provider_models.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zelto::credentials {
namespace {

using models::ThinkingLevel;

// The entries are chosen to differ: claude-a has levels and images, ds-chat has neither, and
// gemini-3 names a wire that its name alone would not lead to. There is no grok entry, so that
// provider shows what happens when the catalog knows nothing about it.
constexpr std::string_view catalog_text = R"({
  "version": 1,
  "updated": "2026-01-01T00:00:00Z",
  "models": [
    {"provider": "anthropic", "id": "claude-a", "name": "Claude A", "context_window": 200000, "max_output": 32000,
     "images": true, "rates": {"input": 3, "output": 15, "cache_read": 0.3, "cache_write": 3.75},
     "thinking": "adaptive", "levels": ["low", "high"]},
    {"provider": "deepseek", "id": "ds-chat", "name": "DS Chat", "context_window": 64000, "max_output": 8000,
     "rates": {"input": 1, "output": 2, "cache_read": 0.1, "cache_write": 0}, "thinking": "budget"},
    {"provider": "opencode", "id": "kimi-k9", "name": "Kimi", "context_window": 64000, "max_output": 8000,
     "rates": {"input": 1, "output": 2, "cache_read": 0, "cache_write": 0}, "thinking": "effort",
     "wire": "messages"},
    {"provider": "opencode", "id": "gemini-3", "name": "Gemini", "context_window": 64000, "max_output": 8000,
     "rates": {"input": 1, "output": 2, "cache_read": 0, "cache_write": 0}, "thinking": "effort",
     "wire": "responses"}
  ],
  "review": {"anthropic": "claude-a", "deepseek": "ds-chat"}
})";

// Parsed once, on first use, and shared by reference for the rest of the run. If parsing fails,
// the test that triggered it is marked as failed and later callers get an empty catalog.
const models::Catalog& catalog() {
  static const models::Catalog parsed = [] {
    auto c = models::parse_catalog(catalog_text, {});
    if (!c.ok()) {
      ADD_FAILURE() << c.error().full_text();
      return models::Catalog{};
    }
    return std::move(*c);
  }();
  return parsed;
}

// The map is moved into the returned reader, which therefore owns its variables and may outlive
// the argument. std::less<> lets find() take the string_view without building a string first.
agent::EnvironmentReader environment(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

Credentials with_custom() {
  Credentials c;
  // local-x is unknown to the catalog and leaves its details unset, while claude-a shares an id
  // with a catalog entry but sets its own name and turns images off. Together they show where the
  // catalog fills gaps and where the user's values win.
  c.custom["custom:mine"] = CustomProvider{"Mine",
                                           roster::CustomApi::messages,
                                           "https://m.test",
                                           "",
                                           {{"local-x", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                            {"claude-a", "Own name", std::nullopt, std::nullopt, false}},
                                           5};
  c.custom["custom:empty"] = CustomProvider{"Empty", roster::CustomApi::chat_completions, "https://e.test", "", {}, 6};
  return c;
}

TEST(ProviderModels, ListsCustomThenCatalogModels) {
  const Credentials c = with_custom();
  // Without a catalog entry local-x shows its id as its name and gets low, medium and high.
  // claude-a takes its two levels from the catalog but keeps the name the user gave it.
  const std::vector<ProviderModelChoice> custom = {
      {"local-x", "local-x", {ThinkingLevel::low, ThinkingLevel::medium, ThinkingLevel::high}, false},
      {"claude-a", "Own name", {ThinkingLevel::low, ThinkingLevel::high}, false},
  };
  EXPECT_EQ(list_provider_models(c, catalog(), "custom:mine"), custom);
  const std::vector<ProviderModelChoice> builtin = {{"ds-chat", "DS Chat", {}, false}};
  EXPECT_EQ(list_provider_models(c, catalog(), "deepseek"), builtin);
  // Unknown providers give an empty list, not an error.
  EXPECT_TRUE(list_provider_models(c, catalog(), "custom:nope").empty());
  EXPECT_TRUE(list_provider_models(c, catalog(), "nope").empty());
}

TEST(ProviderModels, DefaultModel) {
  const Credentials c = with_custom();
  const auto none = environment({});
  EXPECT_EQ(default_model_for_provider(c, catalog(), none, "anthropic"), "claude-a");
  // The variable wins over the catalog and is not checked against it: claude-z is not listed
  // there.
  EXPECT_EQ(default_model_for_provider(c, catalog(), environment({{"ZELTO_ANTHROPIC_MODEL", "claude-z"}}), "anthropic"),
            "claude-z");
  // Grok has no model in this catalog, so there is no default, the same answer as for an unknown
  // id.
  EXPECT_EQ(default_model_for_provider(c, catalog(), none, "grok"), std::nullopt);
  // A custom provider's default is the first model in its own list, so the order of that list
  // matters.
  EXPECT_EQ(default_model_for_provider(c, catalog(), none, "custom:mine"), "local-x");
  EXPECT_EQ(default_model_for_provider(c, catalog(), none, "custom:empty"), std::nullopt);
  EXPECT_EQ(default_model_for_provider(c, catalog(), none, "custom:nope"), std::nullopt);
  EXPECT_EQ(default_model_for_provider(c, catalog(), none, "Grok"), std::nullopt);
}

TEST(ProviderModels, AcceptsImages) {
  const Credentials c = with_custom();
  struct Case {
    std::string_view provider;
    std::optional<std::string_view> model;
    bool expected;
  };
  // A catalog entry decides where there is one: ds-chat does not list images and is refused. An id
  // outside the catalog is judged by provider and name, so "x-vl" passes for deepseek but not for
  // the unknown provider "nope". For custom:mine the user's images = false beats the catalog, and
  // ids it does not list are refused.
  const Case cases[] = {
      {"deepseek", "x-vl", true},          {"deepseek", "ds-chat", false},     {"deepseek", std::nullopt, false},
      {"anthropic", " ", true},            {"grok", "anything", true},         {"opencode", "GLM-5", true},
      {"opencode", "mystery", false},      {"nope", "x-vl", false},            {"custom:mine", std::nullopt, false},
      {"custom:mine", "claude-a", false},  {"custom:mine", "other", false},    {"custom:empty", std::nullopt, false},
      {"custom:nope", "claude-a", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(model_accepts_images(c, catalog(), k.provider, k.model), k.expected)
        << k.provider << " " << k.model.value_or("(none)");
  }
  Credentials unset = c;
  // With the user's own flag cleared, the catalog entry of the same id answers instead, and it
  // does list images.
  unset.custom["custom:mine"].models[1].images.reset();
  EXPECT_TRUE(model_accepts_images(unset, catalog(), "custom:mine", "claude-a"));
}

TEST(ProviderModels, ReviewModel) {
  const Credentials c = with_custom();
  // claude-a offers low and high and reviews at low. ds-chat lists no levels, so its review runs
  // with thinking off.
  EXPECT_EQ(review_model_for_provider(c, catalog(), "anthropic"), (ReviewModel{"claude-a", ThinkingLevel::low}));
  EXPECT_EQ(review_model_for_provider(c, catalog(), "deepseek"), (ReviewModel{"ds-chat", ThinkingLevel::off}));
  // A built-in provider without a review entry gives an empty model id and thinking off. The
  // custom one below differs: its first model is used and the level is left unset.
  EXPECT_EQ(review_model_for_provider(c, catalog(), "grok"), (ReviewModel{"", ThinkingLevel::off}));
  EXPECT_EQ(review_model_for_provider(c, catalog(), "custom:mine"), (ReviewModel{"local-x", std::nullopt}));
  EXPECT_EQ(review_model_for_provider(c, catalog(), "custom:empty"), (ReviewModel{}));
}

TEST(ProviderModels, BotThinkingLevel) {
  EXPECT_EQ(parse_bot_thinking_level(" High "), ThinkingLevel::high);
  EXPECT_EQ(parse_bot_thinking_level("XHIGH"), ThinkingLevel::xhigh);
  // An unknown word and a missing value both give nullopt, which is distinct from the level named
  // off.
  EXPECT_EQ(parse_bot_thinking_level("turbo"), std::nullopt);
  EXPECT_EQ(parse_bot_thinking_level(std::nullopt), std::nullopt);
}

TEST(ProviderModels, Urls) {
  // The suffix is added just when it is not there yet, so a configured URL may include it or leave
  // it out.
  EXPECT_EQ(deepseek_anthropic_url("https://d.test/anthropic/"), "https://d.test/anthropic");
  EXPECT_EQ(deepseek_anthropic_url("https://d.test/v1"), "https://d.test/v1/anthropic");
  EXPECT_EQ(deepseek_anthropic_url(""), "/anthropic");
  EXPECT_EQ(opencode_base("https://o.test/zen/v1/"), "https://o.test/zen");
  EXPECT_EQ(opencode_base("https://o.test/zen"), "https://o.test/zen");
  // As in strip_v1_suffix, the slash is part of what is removed: "/v1" leaves an empty string and
  // "v1" stays.
  EXPECT_EQ(opencode_base("/v1"), "");
  EXPECT_EQ(opencode_base("v1"), "v1");
  // "\xff" is not valid UTF-8. Such a value is treated like an unset or blank variable instead of
  // being passed on as a URL.
  const auto env = environment({{"BLANK", "  "}, {"SLASHES", "https://g.test//"}, {"BAD", "\xff"}});
  EXPECT_EQ(env_base_url(env, "BLANK"), std::nullopt);
  EXPECT_EQ(env_base_url(env, "SLASHES"), "https://g.test");
  EXPECT_EQ(env_base_url(env, "BAD"), std::nullopt);
  EXPECT_EQ(env_base_url(env, "UNSET"), std::nullopt);
}

TEST(ProviderModels, OpenCodeWire) {
  struct Case {
    std::string_view provider, model;
    std::optional<OpenCodeWire> expected;  // none: unsupported
  };
  // After the catalog, names decide, ignoring case: GPT-9 gets responses. The same name may differ
  // by provider: qwen3.8-max uses chat_completions on opencode and messages on opencode-go.
  // Gemini-x is unsupported on opencode but works on opencode-go, so both arguments are needed for
  // an answer.
  const Case cases[] = {
      {"opencode", "gemini-3", OpenCodeWire::responses},  // the catalog's wire first
      {"opencode", "kimi-k9", OpenCodeWire::messages},
      {"opencode", "Gemini-x", std::nullopt},
      {"opencode-go", "Gemini-x", OpenCodeWire::chat_completions},
      {"opencode-go", "jev-1", std::nullopt},
      {"opencode", "GPT-9", OpenCodeWire::responses},
      {"opencode", "muse-spark-2", OpenCodeWire::responses},
      {"opencode", "qwen3.8-max", OpenCodeWire::chat_completions},
      {"opencode-go", "qwen3.8-max", OpenCodeWire::messages},
      {"opencode", "qwen3.8-flash", OpenCodeWire::messages},
      {"opencode-go", "minimax-m3", OpenCodeWire::messages},
      {"opencode", "minimax-m3", OpenCodeWire::chat_completions},
      {"opencode", "claude-x", OpenCodeWire::messages},
      {"opencode", "glm-5", OpenCodeWire::chat_completions},
  };
  for (const auto& k : cases) {
    auto wire = opencode_wire(catalog(), k.provider, k.model);
    SCOPED_TRACE(std::string(k.provider) + " " + std::string(k.model));
    // Rows without a wire must fail with a message that repeats the model id as typed, capitals
    // included, even though matching ignores case.
    if (k.expected) {
      ASSERT_TRUE(wire.ok()) << wire.error().message();
      EXPECT_EQ(*wire, *k.expected);
    } else {
      ASSERT_FALSE(wire.ok());
      EXPECT_EQ(wire.error().message(), std::string(k.model) + " uses an OpenCode endpoint Zelto does not support");
    }
  }
}

}  // namespace
}  // namespace zelto::credentials
