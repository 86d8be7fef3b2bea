/*
 * Checks the string helpers behind custom providers: one group reduces a typed base URL to a form
 * that endpoint paths can be appended to, the other turns a typed name into an unused "custom:"
 * id. The URL helpers return a result holding either the value or an error, and failing rows
 * compare the error's message with shared text constants. The id helper also takes a Credentials
 * value, because the new id must avoid the keys already in its custom map.
 */
#include "runner/src/state/credentials/custom_providers.hpp"

#include <gtest/gtest.h>

namespace zelto::credentials {
namespace {

using roster::CustomApi;

TEST(CustomProviders, CleanBaseUrl) {
  struct Case {
    CustomApi api;
    std::optional<std::string_view> text;
    std::string expected;  // the URL, or the error text
    bool ok;
  };
  const Case cases[] = {
      {CustomApi::messages, "https://h.test/v1/messages/", "https://h.test", true},
      {CustomApi::messages, "https://h.test/v1", "https://h.test", true},
      {CustomApi::messages, "https://h.test/api/", "https://h.test/api", true},
      {CustomApi::chat_completions, "https://h.test/v1/chat/completions", "https://h.test/v1", true},
      {CustomApi::responses, "https://h.test/v1/responses", "https://h.test/v1", true},
      {CustomApi::responses, "https://h.test/v1", "https://h.test/v1", true},
      {CustomApi::chat_completions, "  https://h", "https://h", true},
      {CustomApi::chat_completions, "http://127.0.0.1:8080//", "http://127.0.0.1:8080", true},
      {CustomApi::chat_completions, "HTTPS://h", std::string(base_url_scheme_text), false},
      {CustomApi::chat_completions, "ftp://h", std::string(base_url_scheme_text), false},
      {CustomApi::chat_completions, " \t ", std::string(base_url_missing_text), false},
      {CustomApi::messages, std::nullopt, std::string(base_url_missing_text), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.value_or("(none)")));
    auto got = clean_custom_base_url(c.api, c.text);
    ASSERT_EQ(got.ok(), c.ok);
    // The ASSERT above has matched got.ok() to c.ok, so this reads the value or the error
    // according to which one is present.
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.expected);
  }
}

TEST(CustomProviders, NormalizeBaseUrlGivesNoneForBlank) {
  // Blank input is a success that holds nothing: the star unwraps the result, and the optional
  // inside it is what gets compared.
  EXPECT_EQ(*normalize_base_url(std::nullopt), std::nullopt);
  EXPECT_EQ(*normalize_base_url("   "), std::nullopt);
  EXPECT_EQ(*normalize_base_url(" https://h.test/x/ "), std::optional<std::string>("https://h.test/x"));
  EXPECT_EQ(normalize_base_url("Http://h").error().message(), base_url_scheme_text);
}

TEST(CustomProviders, StripV1Suffix) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://h/v1/", "https://h"}, {"https://h/v2/", "https://h/v2"}, {"https://h/v1", "https://h"},
      {"/v1", ""},                    {"v1", "v1"},                      {"https://h/v1/v1", "https://h/v1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_v1_suffix(in), out) << in;
}

TEST(CustomProviders, IdFromName) {
  // Expected slugs checked against python3's str.lower().
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"My (Local) Server", "custom:my-local-server"},
      {"!!!", "custom:provider"},
      {"東京", "custom:provider"},
      {"abcdefghijklmnopqrstuvwxyzabcdefg", "custom:abcdefghijklmnopqrstuvwxyzabcdef"},
      {"abcdefghijklmnopqrstuvwxyzabcde fgh", "custom:abcdefghijklmnopqrstuvwxyzabcde"},
      {"\u212Aelvin", "custom:kelvin"},
      {"\u0130x", "custom:i-x"},
      {"  --Hello__World--  ", "custom:hello-world"},
      {"GPU 2", "custom:gpu-2"},
  };
  const Credentials empty;
  for (const auto& [name, id] : cases) EXPECT_EQ(make_custom_provider_id(empty, name), id) << name;
}

TEST(CustomProviders, IdCountsUpPastTakenOnes) {
  // Names without a usable letter or digit share the fallback slug "provider", so three different
  // inputs collide here and the suffix counting starts at 2.
  Credentials c;
  EXPECT_EQ(make_custom_provider_id(c, "!!!"), "custom:provider");
  c.custom["custom:provider"] = CustomProvider{};
  EXPECT_EQ(make_custom_provider_id(c, "東京"), "custom:provider-2");
  c.custom["custom:provider-2"] = CustomProvider{};
  EXPECT_EQ(make_custom_provider_id(c, "?"), "custom:provider-3");
}

}  // namespace
}  // namespace zelto::credentials
