/*
 * Checks how the address of a fetched document is chosen and which addresses are accepted. The
 * environment supplies a switch and a URL for each kind of document, and the kind's names say
 * which variables to read and which default applies. DocumentRefresh stores the chosen URL when it
 * is configured, and a separate check then decides whether the scheme and host are allowed.
 */
#include "runner/src/plugins/marketplace/document_source.hpp"

#include <gtest/gtest.h>

#include <map>

#include "runner/src/plugins/marketplace/catalog_refresh.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"

namespace zelto::marketplace {
namespace {

app::AppEnvironment environment_of(std::map<std::string, std::string> variables) {
  app::AppEnvironment environment;
  // The map is captured by value, so the callback stays usable after the argument is gone. An
  // unset name gives nullopt, which stays distinct from a variable set to an empty string.
  environment.variable = [variables](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  return environment;
}

TEST(DocumentSource, TheSwitchAndTheUrlComeFromTheEnvironment) {
  struct Case {
    std::optional<std::string> fetch;
    std::optional<std::string> url;
    std::optional<std::string> expected;
  };
  const std::string market_default = "https://zelto.app/marketplace/v1.json";
  // Fetching is off when the trimmed switch is exactly "0"; the trimming also covers tabs and the
  // ideographic space U+3000. "00", "false", an empty value and invalid UTF-8 all leave it on. A
  // URL is trimmed too, and a blank or invalid one falls back to the default. When the switch is
  // off, a given URL has no effect.
  const Case cases[] = {
      {std::nullopt, std::nullopt, market_default},
      {" 0 ", "http://127.0.0.1:9/m.json", std::nullopt},
      {"\t0\u3000", std::nullopt, std::nullopt},
      {"00", std::nullopt, market_default},
      {"false", std::nullopt, market_default},
      {"", std::nullopt, market_default},
      {std::string("0\xff"), std::nullopt, market_default},
      {std::nullopt, "  https://example.test/m.json \n", "https://example.test/m.json"},
      {std::nullopt, " \t ", market_default},
      {std::nullopt, std::string("https://\xff"), market_default},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> variables;
    // An absent field leaves the variable unset, which is a different case from setting it to "".
    if (c.fetch) variables["ZELTO_MARKETPLACE_FETCH"] = *c.fetch;
    if (c.url) variables["ZELTO_MARKETPLACE_URL"] = *c.url;
    EXPECT_EQ(source_url_from_environment(environment_of(variables), marketplace_document_kind().names), c.expected)
        << c.fetch.value_or("(unset)") << " / " << c.url.value_or("(unset)");
  }
  EXPECT_EQ(source_url_from_environment(environment_of({{"ZELTO_MODELS_FETCH", " 0 "}}), catalog_document_kind().names),
            std::nullopt);
  EXPECT_EQ(source_url_from_environment(environment_of({}), catalog_document_kind().names),
            "https://zelto.app/models/v1.json");
}

TEST(DocumentSource, ASecondConfigureKeepsTheFirstUrl) {
  DocumentRefresh refresh(marketplace_document_kind());
  // Configuring with fetching off stores no URL, so it does not count as the first and a later
  // call can still set one.
  refresh.configure(environment_of({{"ZELTO_MARKETPLACE_FETCH", "0"}}));
  EXPECT_EQ(refresh.url(), std::nullopt);
  refresh.configure(environment_of({{"ZELTO_MARKETPLACE_URL", "https://first.test/m.json"}}));
  refresh.configure(environment_of({{"ZELTO_MARKETPLACE_URL", "https://second.test/m.json"}}));
  EXPECT_EQ(refresh.url(), "https://first.test/m.json");
}

TEST(DocumentSource, PlainHttpOnlyForThisComputerOrDevelopment) {
  struct Case {
    std::string_view url;
    bool development;
    bool allowed;
  };
  const Case cases[] = {
      {"https://zelto.app/m.json", false, true},
      {"HTTPS://zelto.app/m.json", false, true},
      {"http://127.0.0.1:8080/m.json", false, true},
      {"HTTP://127.5.5.5/m.json", false, true},
      {"http://localhost:1/m.json", false, true},
      {"http://[::1]:1/m.json", false, true},
      {"http://zelto.app/m.json", false, false},
      {"http://127.0.0.1.evil.test/m.json", false, false},
      {"http://zelto.app/m.json", true, true},
      {"ftp://zelto.app/m.json", true, false},
      {"not a url", false, false},
  };
  for (const Case& c : cases) {
    // The last argument is the start of the error message; the URL follows it exactly as it was
    // given.
    const Status checked = check_source_url(c.url, c.development, "The marketplace URL must use https: ");
    EXPECT_EQ(checked.ok(), c.allowed) << c.url;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().message(), "The marketplace URL must use https: " + std::string(c.url));
    }
  }
}

}  // namespace
}  // namespace zelto::marketplace
