/*
 * Tests listing a custom provider's models and connecting such a provider, against a fake HTTP
 * server whose reply depends on the path asked for. Each row of a table holds parameters with the
 * placeholder URL, which is replaced by the fake's address before the call. The result is turned
 * into one string, so replies and errors compare alike. The connect test goes on from refused
 * input to a stored provider and then an edit of it, and the later steps need the id and creation
 * time from the earlier ones.
 */
#include "runner/src/api/provider_api/provider_custom_methods.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::provider_api {
namespace {

using zelto::testing::FakeProviderServer;
using zelto::testing::FakeReply;

using zelto::testing::run_real_time;

// "/none/..." answers 404, "/embed/..." lists only models a chat cannot
// use, everything else lists "a" (named) and "b".
FakeReply reply_for(const zelto::testing::RecordedRequest& request) {
  // A 404 stands for a server without a model list, which the methods must keep apart from a list
  // that has nothing usable in it.
  if (request.target.starts_with("/none")) return FakeReply::with_body(404, "{}");
  if (request.target.starts_with("/embed")) {
    return FakeReply::with_body(200, R"({"data":[{"id":"text-embed-3"},{"id":"whisper-1"}]})");
  }
  // "a" carries a name and a context length and "b" just an id, so both full and bare entries are
  // covered. The field `context_length` comes back from the methods as `context_window`.
  return FakeReply::with_body(200, R"({"data":[{"id":"a","name":"Model A","context_length":8192},{"id":"b"}]})");
}

std::string outcome(const Result<json::Value>& result) {
  return result.ok() ? json::write_compact(*result) : "error: " + result.error().message();
}

std::string params_text(std::string_view rest, const std::string& url) {
  std::string out(rest);
  for (std::size_t at = out.find("URL"); at != std::string::npos; at = out.find("URL")) out.replace(at, 3, url);
  return out;
}

TEST(ProviderCustomMethods, ListModels) {
  FakeProviderServer server(reply_for);
  testing::AppFixture fixture;
  const std::string url = server.url();
  // A missing api is reported as an unknown API with an empty name, and " magic " is trimmed
  // before it is reported. The "/none" and "/embed" rows both give no models, but `listed` is
  // false for the first and true for the second.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"base_url":"URL"})", "error: Unknown API "},
      {R"({"api":" magic ","base_url":"URL"})", "error: Unknown API magic"},
      {R"({"api":"responses","base_url":"ftp://h"})", "error: The base URL must start with http:// or https://"},
      {R"({"api":"responses","base_url":"  "})", "error: Enter the server's base URL"},
      {R"({"api":"responses","base_url":"URL/none"})", R"({"listed":false,"models":[]})"},
      {R"({"api":"responses","base_url":"URL/embed"})", R"({"listed":true,"models":[]})"},
      {R"({"api":"chat-completions","base_url":"URL/v1/chat/completions"})",
       R"({"listed":true,"models":[{"context_window":8192,"id":"a","name":"Model A"},{"id":"b"}]})"},
  };
  for (const auto& [text, expected] : cases) {
    auto result = run_real_time(providers_list_models(fixture.app(), *json::parse(params_text(text, url))));
    EXPECT_EQ(outcome(result), expected) << text;
  }
  // The last row gave a base URL ending in "/v1/chat/completions". The request went to
  // "/v1/models", so the endpoint part was cut off before the models path was added.
  EXPECT_EQ(server.requests().back().target, "/v1/models");
}

TEST(ProviderCustomMethods, ConnectChecksInOrder) {
  FakeProviderServer server(reply_for);
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  const std::string url = server.url();
  const std::string forty(40, 'n');
  // The early rows carry a second mistake, the ftp address, and the error shows which check comes
  // first: name, then API, then URL. Unlike the listing method, connecting accepts a missing api,
  // as the fourth row gets as far as the URL check. The name "deepseek" is taken although no such
  // provider is connected here.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"  ","base_url":"ftp://h"})", "error: Name the provider"},
      {R"({"name":")" + forty + R"(x","base_url":"ftp://h"})", "error: Keep the name under 40 characters"},
      {R"({"name":"N","api":"x","base_url":"ftp://h"})", "error: Unknown API x"},
      {R"({"name":"N","base_url":"ftp://h"})", "error: The base URL must start with http:// or https://"},
      {R"({"name":"N","base_url":"URL","kind":"openai"})", "error: openai is not a custom provider"},
      {R"({"name":"deepseek","base_url":"URL"})", "error: A provider named deepseek exists already"},
      {R"({"name":"N","base_url":"URL/none"})", "error: N publishes no model list. Add the model ids yourself."},
      {R"({"name":"N","base_url":"URL/embed"})", "error: N lists no models. Add the model ids yourself."},
  };
  for (const auto& [text, expected] : cases) {
    auto result = run_real_time(providers_connect_custom(app, *json::parse(params_text(text, url))));
    EXPECT_EQ(outcome(result), expected) << text;
  }
  // Only the last two cases reached the server.
  EXPECT_EQ(server.requests().size(), 2u);
  // The refused rows must leave nothing behind, including the two that failed after the server had
  // answered.
  app.credentials.record.with_lock([](const credentials::Credentials& c) { EXPECT_TRUE(c.custom.empty()); });

  // A 40-character name passes and the ids are cleaned and filled in.
  auto stored = run_real_time(providers_connect_custom(
      app, *json::parse(params_text(R"({"name":")" + forty + R"(","base_url":"URL/v1/chat/completions","models":[" a ","a","","b","c"]})", url))));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  const std::string id = stored->find("kind")->as_string();
  // The id is made from the name, cut to 32 characters after the "custom:" prefix, so a
  // 40-character name does not appear in it whole.
  EXPECT_EQ(id, "custom:" + std::string(32, 'n'));
  EXPECT_TRUE(stored->find("providers")->is_array());
  // Returns the creation time for the edit below. The checks inside are EXPECT because an ASSERT
  // returns without a value and would not compile in a lambda that returns one.
  const std::int64_t created = app.credentials.record.with_lock([&](const credentials::Credentials& c) {
    const credentials::CustomProvider& p = c.custom.at(id);
    // What is stored is the cleaned base: "/v1/chat/completions" was given and "/v1" is kept.
    EXPECT_EQ(p.base_url, url + "/v1");
    // " a " and "a" become one entry after trimming, and the empty id is dropped. "a" gets its
    // name and window from the server's list. "c" is not in that list and is kept with its id
    // alone.
    EXPECT_EQ(json::write_compact(json::to_value(p.models)),
              R"([{"context_window":8192,"id":"a","name":"Model A"},{"id":"b"},{"id":"c"}])");
    return p.created_at;
  });

  // An edit under its own name in other letter case keeps id and created_at.
  fixture.app().credentials.record.with_lock([&](credentials::Credentials& c) { c.custom.at(id).created_at = created - 5; });
  auto edited = run_real_time(providers_connect_custom(
      app, *json::parse(params_text(R"({"kind":")" + id + R"(","name":")" + std::string(40, 'N') +
                                        R"(","api":"responses","base_url":"URL/r"})", url))));
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  EXPECT_EQ(edited->find("kind")->as_string(), id);
  app.credentials.record.with_lock([&](const credentials::Credentials& c) {
    // The edit must replace the entry, not add a second one beside it.
    ASSERT_EQ(c.custom.size(), 1u);
    const credentials::CustomProvider& p = c.custom.at(id);
    EXPECT_EQ(p.created_at, created - 5);
    EXPECT_EQ(p.api, roster::CustomApi::responses);
    // The edit named no models, so the server's list of "a" and "b" is used, and the earlier "c"
    // is gone.
    EXPECT_EQ(p.models.size(), 2u);
  });
}

}  // namespace
}  // namespace zelto::provider_api
