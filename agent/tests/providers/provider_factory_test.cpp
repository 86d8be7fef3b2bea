/*
 * Checks how a provider is chosen and configured from a model identity, environment variables and
 * the factory's own registrations. Each test builds a ProviderFactory with an environment reader
 * of its own, so the lookups checked here are answered from a map in the test. It shares the
 * factory as const and calls providers_from_env, which gives either a provider or an error text.
 * Built providers are flattened into a Built value, so one comparison covers id, endpoint, model
 * and thinking level.
 */
#include "agent/src/providers/provider_factory.hpp"

#include <gtest/gtest.h>

#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "agent/src/providers/api_roots.hpp"
#include "agent/src/providers/chatgpt/chatgpt_provider.hpp"
#include "agent/src/providers/grok/grok_provider.hpp"
#include "agent/src/providers/http_api_provider.hpp"
#include "agent/src/providers/openai/openai_compat_provider.hpp"
#include "agent/tests/support/fake_token_source.hpp"

namespace zelto::agent {
namespace {

using models::ThinkingLevel;
using Environment = std::map<std::string, std::string, std::less<>>;

// Makes a reader that owns its copy of the map, so it can outlive the caller's. An absent name
// gives nullopt, which differs from a variable set to an empty string.
EnvironmentReader reader_of(Environment environment) {
  return [environment = std::move(environment)](std::string_view name) -> std::optional<std::string> {
    // Searching by string_view without making a string works because the map compares with
    // std::less<>.
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

// The parts of a provider the factory decides, in a form that can be compared and printed.
struct Built {
  std::string id, base, model;
  std::optional<ThinkingLevel> thinking;
  friend bool operator==(const Built&, const Built&) = default;
};

// GoogleTest uses this to print both sides of a failed comparison instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Built& built) {
  return out << built.id << " " << built.base << " " << built.model << " "
             << (built.thinking ? models::thinking_level_name(*built.thinking) : "none");
}

// What the factory built, read through the provider's own type.
Built describe(const Provider& provider) {
  // The base starts empty and the level unset; a provider of none of the types tried below is
  // returned like that.
  Built built{std::string(provider.provider_id()), "", std::string(provider.model_id()), std::nullopt};
  if (auto* p = dynamic_cast<const HttpApiProvider*>(&provider)) {
    // Only the chat-completions wire is built for "openai".
    built.base = (dynamic_cast<const OpenAiCompatProvider*>(p) ? "chat " : "") + p->base_url();
    built.thinking = p->thinking_level();
  } else if (auto* p = dynamic_cast<const GrokProvider*>(&provider)) {
    built.base = p->base_url();
    built.thinking = p->thinking_level();
  } else if (auto* p = dynamic_cast<const ChatGptProvider*>(&provider)) {
    // A fixed text stands where the other providers show a URL; the expected entries for chatgpt
    // use the same words.
    built.base = "(back end)";
    built.thinking = p->thinking_level();
  }
  return built;
}

// A provider the registry builds.
class NamedProvider final : public Provider {
 public:
  explicit NamedProvider(std::string model) : model_(std::move(model)) {}
  // Differs from the "openai" it is registered under, so a test can tell it from the built-in
  // provider.
  std::string_view provider_id() const override { return "registered"; }
  // The view points into model_, so it is valid only as long as the provider is.
  std::string_view model_id() const override { return model_; }
  bool supports_images() const override { return false; }
  std::shared_ptr<const models::RawModel> model_info() const override { return nullptr; }
  // The tests here only build providers; a call to stream would be a mistake and ends the process.
  Task<AssistantEventStream> stream(StreamRequest, CancellationToken) const override { std::abort(); }

 private:
  std::string model_;
};

// The table also fixes which error wins when several things are missing. "openai/" without key or
// model complains about the key; once a key is set, the model "openai/ " counts as blank and the
// missing model is reported.
TEST(ProvidersFromEnv, BuildsByIdentityAndEnvironment) {
  const std::string deepseek_default = std::string(kDeepSeekApiRoot) + "/anthropic";
  const std::string anthropic_default(kAnthropicApiRoot);
  struct Case {
    const char* name;
    std::string identity;
    Environment environment;
    std::optional<ThinkingLevel> thinking;
    // Whether the factory gets the Grok and ChatGPT token sources; without them those two
    // identities must fail with a hint.
    bool with_sources;
    // A Built when the provider should be made, or the exact error text when it should not.
    std::variant<Built, std::string> expected;
  };
  const Case cases[] = {
      {"grok without a token source", "grok/grok-4.7", {}, {}, false,
       "Grok needs a token source; give the factory one with with_grok"},
      {"chatgpt without a token source", "chatgpt/", {}, {}, false,
       "ChatGPT needs a token source; give the factory one with with_chatgpt"},
      {"grok with its default model", "grok/", {}, ThinkingLevel::high, true,
       Built{"grok", "https://api.x.ai/v1", "grok-4.7", ThinkingLevel::high}},
      {"GROK_BASE_URL", "grok/grok-4.6", {{"GROK_BASE_URL", " http://127.0.0.1:5/v1/ "}}, {}, true,
       Built{"grok", "http://127.0.0.1:5/v1", "grok-4.6", std::nullopt}},
      {"chatgpt with its default model", "chatgpt/", {}, ThinkingLevel::max, true,
       Built{"chatgpt", "(back end)", "gpt-6.1-sol", ThinkingLevel::max}},
      {"OpenAI is no built-in id", "OpenAI/gpt-x", {{"OPENAI_API_KEY", "k"}}, {}, true, "Unknown provider OpenAI"},
      {"no provider", "gpt-x", {}, {}, true, "Unknown provider "},
      {"openai without key or model", "openai/", {}, {}, true, "OPENAI_API_KEY is not set"},
      {"openai with a key and no model", "openai/ ", {{"OPENAI_API_KEY", "k"}}, {}, true,
       "an OpenAI model id is required"},
      {"openai at its default endpoint", "openai/gpt-x", {{"OPENAI_API_KEY", "k"}}, ThinkingLevel::low, true,
       Built{"openai", "chat https://api.openai.com/v1", "gpt-x", ThinkingLevel::low}},
      {"OPENAI_BASE_URL", "openai/gpt-x", {{"OPENAI_API_KEY", "k"}, {"OPENAI_BASE_URL", "http://h/v1//"}}, {}, true,
       Built{"openai", "chat http://h/v1", "gpt-x", std::nullopt}},
      {"a DEEPSEEK_API_KEY of spaces", "deepseek/", {{"DEEPSEEK_API_KEY", "   "}}, {}, true,
       "DEEPSEEK_API_KEY is not set"},
      {"a key that is not UTF-8", "deepseek/", {{"DEEPSEEK_API_KEY", "k\xFF"}}, {}, true, "DEEPSEEK_API_KEY is not set"},
      {"deepseek with its default model", "deepseek/", {{"DEEPSEEK_API_KEY", "k"}}, {}, true,
       Built{"deepseek", deepseek_default, "deepseek-flash", std::nullopt}},
      {"DEEPSEEK_BASE_URL at a root", "deepseek/m", {{"DEEPSEEK_API_KEY", "k"}, {"DEEPSEEK_BASE_URL", "https://h"}}, {},
       true, Built{"deepseek", "https://h/anthropic", "m", std::nullopt}},
      {"DEEPSEEK_BASE_URL with the path", "deepseek/m",
       {{"DEEPSEEK_API_KEY", "k"}, {"DEEPSEEK_BASE_URL", "https://h/anthropic/"}}, {}, true,
       Built{"deepseek", "https://h/anthropic", "m", std::nullopt}},
      {"a DEEPSEEK_BASE_URL that is not UTF-8 counts as unset", "deepseek/m",
       {{"DEEPSEEK_API_KEY", "k"}, {"DEEPSEEK_BASE_URL", "https://h\xC3"}}, {}, true,
       Built{"deepseek", deepseek_default, "m", std::nullopt}},
      {"anthropic without a key", "anthropic/", {}, {}, true, "ANTHROPIC_API_KEY is not set"},
      {"anthropic with its default model and a level", "anthropic/", {{"ANTHROPIC_API_KEY", "k"}}, ThinkingLevel::medium,
       true, Built{"anthropic", anthropic_default, "claude-opus-5", ThinkingLevel::medium}},
      {"ANTHROPIC_BASE_URL without a path added", "anthropic/claude-opus-5",
       {{"ANTHROPIC_API_KEY", "k"}, {"ANTHROPIC_BASE_URL", "https://proxy.example.test/a//"}}, {}, true,
       Built{"anthropic", "https://proxy.example.test/a", "claude-opus-5", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderFactory factory(SignInSettings{}, reader_of(c.environment));
    if (c.with_sources) {
      // The with_ calls return a factory, so the result has to be assigned back. Both sources have
      // only nullopt to give, yet the grok and chatgpt cases succeed: building a provider does not
      // need a signed-in account.
      factory = factory.with_grok(std::make_shared<testing::FakeGrokTokenSource>(
                                      std::vector<std::optional<GrokTokens>>{std::nullopt}, "Grok is not connected"))
                    .with_chatgpt(std::make_shared<testing::FakeChatGptTokenSource>(
                        std::vector<std::optional<ChatGptTokens>>{std::nullopt}, "ChatGPT is not connected"));
    }
    const auto shared = std::make_shared<const ProviderFactory>(factory);
    const auto built = providers_from_env(shared, parse_model_identity(c.identity), c.thinking);
    if (const auto* expected = std::get_if<Built>(&c.expected)) {
      // Must be an ASSERT, because the next line dereferences the result. It leaves the whole
      // test, so cases after a failing one do not run.
      ASSERT_TRUE(built.ok()) << built.error().message();
      // The first star opens the Result, the second the shared pointer inside it.
      EXPECT_EQ(describe(**built), *expected);
    } else {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().message(), std::get<std::string>(c.expected));
    }
  }
}

// A registered builder is asked before the built-in ids, and its result or error is passed on as
// it is.
TEST(ProvidersFromEnv, TheRegistryWinsOverBuiltInIds) {
  std::vector<std::string> calls;
  // The builder captures calls by reference, so the vector is declared before the factory and
  // outlives it. The reader knows no variables, which means a built-in openai could only fail.
  ProviderFactory factory = ProviderFactory(SignInSettings{}, reader_of({}))
                                .with_provider("openai",
                                               [&](std::optional<std::string_view> model,
                                                   std::optional<ThinkingLevel> thinking) -> Result<std::shared_ptr<Provider>> {
                                                 // Records what the builder was handed, so the test
                                                 // can check the arguments and the number of calls
                                                 // together.
                                                 calls.push_back(std::string(model.value_or("none")) + " " +
                                                                 (thinking ? "level" : "no level"));
                                                 return std::shared_ptr<Provider>(
                                                     std::make_shared<NamedProvider>(std::string(model.value_or(""))));
                                               })
                                .with_provider("broken", [](auto, auto) -> Result<std::shared_ptr<Provider>> {
                                  return fail("the registered text");
                                });
  const auto shared = std::make_shared<const ProviderFactory>(factory);
  const auto built = providers_from_env(shared, new_model_identity("openai", ""), ThinkingLevel::high);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)->provider_id(), "registered");
  // An empty model in the identity reaches the builder as nullopt, recorded as "none", while the
  // thinking level is passed through. The single entry shows that the builder ran once.
  EXPECT_EQ(calls, (std::vector<std::string>{"none level"}));
  const auto broken = providers_from_env(shared, new_model_identity("broken", "m"), std::nullopt);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "the registered text");

  // Taking the registration away brings the built-in provider back, and the missing key error
  // proves it. The factory held by shared is a separate copy and keeps its registration.
  const auto removed = std::make_shared<const ProviderFactory>(factory.without_provider("openai"));
  EXPECT_EQ(providers_from_env(removed, new_model_identity("openai", "m"), std::nullopt).error().message(),
            "OPENAI_API_KEY is not set");
}

// One factory is used for two calls with a change of environment between them, so a value cached
// at construction or at the first call would make the second fail.
TEST(ProvidersFromEnv, VariablesAreReadAtEachCall) {
  Environment environment;
  int reads = 0;
  // Captures the map and the counter by reference, unlike reader_of, so later changes to the map
  // are seen through the same factory.
  ProviderFactory factory(SignInSettings{}, [&](std::string_view name) -> std::optional<std::string> {
    ++reads;
    auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional(it->second);
  });
  const auto shared = std::make_shared<const ProviderFactory>(factory);
  EXPECT_FALSE(providers_from_env(shared, new_model_identity("anthropic", ""), std::nullopt).ok());
  // The key is wrapped in an em space (three bytes in UTF-8) and a newline. Only "k" may remain,
  // so trimming has to cover Unicode white space and not just ASCII.
  environment["ANTHROPIC_API_KEY"] = "\xE2\x80\x83k\n";
  const auto built = providers_from_env(shared, new_model_identity("anthropic", ""), std::nullopt);
  ASSERT_TRUE(built.ok());
  // The cast is to a reference, so a provider of another type throws std::bad_cast rather than
  // giving a null pointer.
  EXPECT_EQ(dynamic_cast<const AnthropicProvider&>(**built).api_key(), "k");
  // A lower bound only: each of the two calls must read at least once, but how many variables a
  // call looks up is left open.
  EXPECT_GE(reads, 2);
  EXPECT_EQ(default_openai_base_url(), "https://api.openai.com/v1");
}

}  // namespace
}  // namespace zelto::agent
