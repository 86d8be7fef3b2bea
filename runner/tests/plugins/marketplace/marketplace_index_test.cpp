/*
 * Checks the path of a marketplace index from JSON text to search results. Parsing refuses a
 * faulty document as a whole but skips single bad entries with a logged warning. The built-in
 * index must pass that same parser without a warning, and its telling facts are pinned here, so
 * editing the built-in text means updating these numbers and lists. Loading then picks between the
 * built-in index and the cached one, and search and lookup work on the result.
 */
#include "runner/src/plugins/marketplace/marketplace_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/marketplace/marketplace_search.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"

namespace zelto::marketplace {
namespace {

// A valid manifest, used wherever a document needs at least one readable plugin to be accepted.
constexpr std::string_view good_plugin = R"({"id":"p","name":"P","servers":{"s":{"type":"http","url":"https://x"}}})";

// The pieces are pasted in without escaping: `plugins` and `bots` must be JSON already, and
// `updated` must need no escapes.
std::string index_text(std::string_view updated, std::string_view plugins, std::string_view bots = "[]") {
  return R"({"version":1,"updated":")" + std::string(updated) + R"(","plugins":)" + std::string(plugins) +
         R"(,"bots":)" + std::string(bots) + "}";
}

// Folds success and failure into one string, so a table row can expect either. The "ok " prefix
// keeps a time apart from an error message.
std::string parse_outcome(std::string_view text) {
  auto index = parse_marketplace_text(text);
  return index.ok() ? "ok " + index->updated : index.error().message();
}

using testing::has_line;

TEST(MarketplaceIndex, RefusesADocumentWithTheFirstFault) {
  const std::string plugins = "[" + std::string(good_plugin) + "]";
  struct Case {
    std::string text;
    // Empty when the row checks just the start of the message, because the rest is the JSON
    // reader's own wording.
    std::string expected;
  };
  // The rows also fix the order of the checks: version 2 with the time "bad" reports the version,
  // so the version is looked at before the time. The time is checked for its shape, not as a
  // calendar date, which is why month 13 and hour 99 pass. A list whose entries are all unreadable
  // fails like an empty one. The array form reads version, time, plugins and bots by position; the
  // trailing lists may be left out, but a fifth element is refused.
  const Case cases[] = {
      {R"({"version":1,"version":1,"updated":"x"})",
       "The marketplace index does not read: duplicate field `version` at line 1 column 22"},
      {R"({"version":"1","updated":"x"})",
       "The marketplace index does not read: invalid type: string \"1\", expected u64 at line 1 column 14"},
      {index_text("2026-10-02T10:13:03Z", plugins) + " x", ""},
      {R"({"version":2,"updated":"bad","plugins":)" + plugins + "}",
       "The marketplace index is version 2; this Zelto reads version 1"},
      {index_text("2026-10-02T10:13:03.000Z", plugins),
       "The marketplace index's updated time \"2026-10-02T10:13:03.000Z\" is not YYYY-MM-DDTHH:MM:SSZ"},
      {index_text("2026-10-02T10:13:03+00:00", plugins),
       "The marketplace index's updated time \"2026-10-02T10:13:03+00:00\" is not YYYY-MM-DDTHH:MM:SSZ"},
      {index_text("2026-10-02 10:13:03Z", plugins),
       "The marketplace index's updated time \"2026-10-02 10:13:03Z\" is not YYYY-MM-DDTHH:MM:SSZ"},
      {index_text("2026-13-99T99:13:03Z", plugins), "ok 2026-13-99T99:13:03Z"},
      {index_text("2026-10-02T10:13:03Z", "[]"), "The marketplace index lists no plugin this Zelto reads"},
      {R"({"version":1,"updated":"2026-10-02T10:13:03Z"})", "The marketplace index lists no plugin this Zelto reads"},
      {index_text("2026-10-02T10:13:03Z", R"([{"id":"Bad","name":"B"},7])"),
       "The marketplace index lists no plugin this Zelto reads"},
      {R"([1,"2026-10-02T10:13:03Z",)" + plugins + "]", "ok 2026-10-02T10:13:03Z"},
      {R"([1,"2026-10-02T10:13:03Z",)" + plugins + ",[]]", "ok 2026-10-02T10:13:03Z"},
      {R"([1,"2026-10-02T10:13:03Z"])", "The marketplace index lists no plugin this Zelto reads"},
      {R"([1])", ""},
      {R"([1,"2026-10-02T10:13:03Z",)" + plugins + ",[],5]", ""},
  };
  for (const Case& c : cases) {
    const std::string got = parse_outcome(c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(got.starts_with("The marketplace index does not read: ")) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(MarketplaceIndex, SkipsBadAndRepeatedEntriesWithAWarning) {
  testing::LogCapture capture("warn");
  // The first entry with an id wins, so the second `p` is dropped although it is valid by itself.
  // The `q` entry has no name and fails as a manifest.
  const std::string plugins = "[" + std::string(good_plugin) + R"(,{"id":"p","name":"Second","servers":{"s":{"type":"http","url":"https://y"}}},{"id":"q"}])";
  // The same rules for bots: the second `b` is a repeat, and the capital `B` is refused for its id
  // instead of counting as a repeat of `b`.
  const std::string bots =
      R"([{"id":"b","name":"B","description":"d"},{"id":"b","name":"Again","description":"d"},{"id":"B","name":"B","description":"d"}])";
  auto index = parse_marketplace_text(index_text("2026-10-02T10:13:03Z", plugins, bots));
  ASSERT_TRUE(index.ok()) << index.error().message();
  ASSERT_EQ(index->plugins.size(), 1u);
  EXPECT_EQ(index->plugins[0].name, "P");
  ASSERT_EQ(index->bots.size(), 1u);
  EXPECT_EQ(index->bots[0].name, "B");
  const auto lines = capture.lines();
  EXPECT_TRUE(has_line(lines, "WARN skipping a marketplace plugin listed twice id=p"));
  EXPECT_TRUE(has_line(lines, "WARN skipping a marketplace plugin error=Not a plugin manifest: missing field `name`"));
  EXPECT_TRUE(has_line(lines, "WARN skipping a marketplace bot listed twice id=b"));
  EXPECT_TRUE(has_line(lines, "WARN skipping a marketplace bot error=A bot template id is lowercase"));
  // Two plugins and two bots were skipped, with one warning each and nothing else logged.
  EXPECT_EQ(lines.size(), 4u);
}

TEST(BuiltinMarketplaceIndex, ValidatesWithTheTellingFacts) {
  // The capture has to exist before the parse, or a warning about a skipped entry would be missed
  // and the entry would just vanish from the counts below.
  testing::LogCapture capture("warn");
  auto parsed = parse_marketplace_text(builtin_marketplace_text());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_TRUE(capture.lines().empty()) << "every entry of the built-in index validates";
  const MarketplaceIndex& index = *parsed;
  EXPECT_EQ(index.updated, "2026-10-02T10:13:03Z");
  EXPECT_EQ(builtin_marketplace_index()->plugins.size(), 45u);

  // These lists are filled in index order and compared as vectors, so moving a plugin within the
  // index fails the test as surely as removing one.
  std::vector<std::string> ids, featured, stdio, token_variables;
  std::size_t oauth = 0, with_hints = 0, with_variables = 0;
  const std::set<std::string> categories = {"code", "productivity", "research", "communication", "design",
                                            "data", "sales", "finance", "support"};
  for (const plugins::Manifest& plugin : index.plugins) {
    ids.push_back(plugin.id);
    if (plugin.featured) featured.push_back(plugin.id);
    EXPECT_EQ(plugin.servers.size(), 1u) << plugin.id;
    EXPECT_TRUE(categories.contains(plugin.category)) << plugin.id;
    // Both sides are booleans: the skills must be empty for every plugin except playwright, which
    // must have some.
    EXPECT_EQ(plugin.skills.empty(), plugin.id != "playwright") << plugin.id;
    // A plugin that marks tools as read-only must not also hide tools or set their exposure.
    if (!plugin.tools.readonly.empty()) {
      ++with_hints;
      EXPECT_TRUE(plugin.tools.hide.empty() && plugin.tools.exposure.empty()) << plugin.id;
    }
    if (!plugin.variables.empty()) ++with_variables;
    // Each plugin is expected to have exactly one server, so the first is the one to look at.
    const plugins::ServerSpec& server = plugin.servers.begin()->second;
    if (std::holds_alternative<plugins::StdioServer>(server)) {
      stdio.push_back(plugin.id);
      // The packages are pinned: a start never runs a version nobody chose.
      for (const std::string& arg : std::get<plugins::StdioServer>(server).args) {
        EXPECT_EQ(arg.find("@latest"), std::string::npos) << plugin.id;
      }
      // Stdio servers have no sign-in to count, and the std::get below would throw for one.
      continue;
    }
    const auto& http = std::get<plugins::HttpServer>(server);
    // A server without sign-in counts toward none of the tallies below.
    if (!http.auth) continue;
    if (const auto* sign_in = std::get_if<plugins::OauthSignIn>(&*http.auth)) {
      ++oauth;
      // github also has a token variable, but it is left out here because its sign-in is checked
      // in full further down.
      if (sign_in->token_variable && plugin.id != "github") token_variables.push_back(plugin.id);
    }
  }
  EXPECT_EQ(ids.size(), 45u);
  EXPECT_EQ(ids.front(), "github");
  EXPECT_EQ(ids.back(), "intercom");
  EXPECT_EQ(featured, (std::vector<std::string>{"github", "linear", "notion", "playwright", "atlassian", "zapier",
                                                "stripe", "exa"}));
  EXPECT_EQ(stdio, (std::vector<std::string>{"playwright", "amap"}));
  EXPECT_EQ(oauth, 37u);
  EXPECT_EQ(token_variables, (std::vector<std::string>{"zapier", "airtable", "dida365", "fireflies", "resend",
                                                       "cloudflare", "supabase", "neon", "posthog", "stripe"}));
  EXPECT_EQ(with_hints, 34u);
  EXPECT_EQ(with_variables, 17u);

  const plugins::Manifest* github = find_plugin_manifest(index, "github");
  const auto& github_auth = std::get<plugins::OauthSignIn>(*std::get<plugins::HttpServer>(github->servers.begin()->second).auth);
  // A missing client id becomes an empty string, so it fails on length instead of being
  // dereferenced.
  EXPECT_EQ(github_auth.client_id.value_or("").size(), 20u);
  EXPECT_EQ(github_auth.scopes, (std::vector<std::string>{"repo", "read:org", "read:user", "user:email", "notifications"}));
  EXPECT_EQ(github_auth.token_variable, "GITHUB_TOKEN");
  EXPECT_EQ(github_auth.client_id_variable, "GITHUB_CLIENT_ID");
  EXPECT_EQ(github_auth.client_secret_variable, "GITHUB_CLIENT_SECRET");
  EXPECT_TRUE(github_auth.device_authorization_endpoint && github_auth.token_endpoint);
  for (const plugins::VariableSpec& variable : github->variables) {
    // Every github variable is secret apart from the client id, which must not be marked so.
    EXPECT_EQ(variable.secret, variable.name != "GITHUB_CLIENT_ID") << variable.name;
  }
  const auto& amap = std::get<plugins::StdioServer>(find_plugin_manifest(index, "amap")->servers.begin()->second);
  // The index keeps the placeholder as written; no value is filled in at this stage.
  EXPECT_EQ(amap.env.at("AMAP_MAPS_API_KEY"), "${AMAP_MAPS_API_KEY}");
  // Reads a header from the plugin's first server. An unknown header name or a stdio server
  // throws, while an unknown plugin id would dereference null, so pass ids that are in the index.
  const auto header = [&](std::string_view id, const std::string& name) {
    return std::get<plugins::HttpServer>(find_plugin_manifest(index, id)->servers.begin()->second).headers.at(name);
  };
  EXPECT_EQ(header("context7", "CONTEXT7_API_KEY"), "${CONTEXT7_API_KEY}");
  EXPECT_TRUE(header("exa", "x-api-key").starts_with("${"));
  for (std::string_view id : {"huggingface", "metaso", "zhihu"}) EXPECT_TRUE(header(id, "Authorization").starts_with("Bearer ${")) << id;

  std::vector<std::string> bots;
  for (const BotTemplate& bot : index.bots) bots.push_back(bot.id);
  EXPECT_EQ(bots, (std::vector<std::string>{"morning-briefing", "researcher", "pr-reviewer", "lookout", "issue-triager",
                                            "error-watch", "competitor-watcher", "prototyper", "docs-keeper"}));
}

// The cache file is a wrapper around an index, and either layer can be unusable. A wrapper that
// does not read, such as one with the time 5.5, is passed over silently even though the index
// inside is newer. A good wrapper around a refused index is the one case that warns. In every case
// the caller still gets a usable index.
TEST(LoadMarketplaceIndex, TheCacheWinsOnlyWhenValidAndNewer) {
  const std::string newer = index_text("2027-01-01T00:00:00Z", "[" + std::string(good_plugin) + "]");
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::string expected_updated;
    bool warns;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "2026-10-02T10:13:03Z", false},
      {"null index", R"({"checked_at":5,"index":null})", "2026-10-02T10:13:03Z", false},
      {"not a cache", R"({"checked_at":5.5,"index":)" + newer + "}", "2026-10-02T10:13:03Z", false},
      {"newer", R"({"checked_at":5,"index":)" + newer + "}", "2027-01-01T00:00:00Z", false},
      {"equal", R"({"index":)" + index_text("2026-10-02T10:13:03Z", "[" + std::string(good_plugin) + "]") + "}",
       "2026-10-02T10:13:03Z", false},
      {"older", R"({"index":)" + index_text("2020-01-01T00:00:00Z", "[" + std::string(good_plugin) + "]") + "}",
       "2026-10-02T10:13:03Z", false},
      {"invalid", R"({"index":{"version":2,"updated":"2027-01-01T00:00:00Z"}})", "2026-10-02T10:13:03Z", true},
  };
  for (const Case& c : cases) {
    testing::TempFolder home;
    if (c.file) home.write("marketplace.json", *c.file);
    // A new capture for each case, so that the line count below belongs to this case alone.
    testing::LogCapture capture("warn");
    const SharedIndex index = load_marketplace_index(home.path());
    EXPECT_EQ(index->updated, c.expected_updated) << c.name;
    const auto lines = capture.lines();
    EXPECT_EQ(has_line(lines, "WARN reading the cached marketplace index error=The marketplace index is version 2"),
              c.warns)
        << c.name;
    // Exactly one line for the invalid index and none otherwise, so a fallback to the built-in
    // index adds no noise.
    EXPECT_EQ(lines.size(), c.warns ? 1u : 0u) << c.name;
  }
}

TEST(MarketplaceSearch, MatchesEveryWordAcrossTheSearchTexts) {
  const MarketplaceIndex& index = *builtin_marketplace_index();
  const auto plugin_ids = [&](std::string_view query) {
    std::vector<std::string> ids;
    for (const plugins::Manifest* plugin : search_marketplace_plugins(index.plugins, query)) ids.push_back(plugin->id);
    return ids;
  };
  const auto bot_ids = [&](std::string_view query) {
    std::vector<std::string> ids;
    for (const BotTemplate* bot : search_bot_templates(index, query)) ids.push_back(bot->id);
    return ids;
  };
  // A word may match inside a longer one, as "hub" does in "github".
  EXPECT_EQ(plugin_ids("hub"), (std::vector<std::string>{"github", "deepwiki"}));
  // A blank query has no words to fail on, so it matches everything: all 45 plugins, in index
  // order.
  EXPECT_EQ(plugin_ids("   ").size(), 45u);
  EXPECT_EQ(plugin_ids("").front(), "github");
  EXPECT_EQ(plugin_ids("\u5730\u56fe"), std::vector<std::string>{"amap"});  // a Chinese tag
  // Letter case and repeated spaces do not matter, but both words have to match the same plugin.
  EXPECT_EQ(plugin_ids("PAYMENTS  Invoices"), (std::vector<std::string>{"stripe", "paypal"}));
  EXPECT_EQ(bot_ids("triage"), std::vector<std::string>{"issue-triager"});
  EXPECT_EQ(bot_ids("Code  REVIEW"), std::vector<std::string>{"pr-reviewer"});
  // Symbol, accent, routines and memory notes are not searched.
  EXPECT_TRUE(bot_ids("binoculars").empty());
  EXPECT_TRUE(bot_ids("teal").empty());
  EXPECT_TRUE(bot_ids("yesterday").empty());
  EXPECT_TRUE(bot_ids("bullet points.").empty());
  EXPECT_EQ(bot_ids(" ").size(), 9u);

  // Unlike search, lookup by id is exact and case-sensitive, and a miss gives null. "GitHub" is
  // that plugin's name, while its id is "github".
  EXPECT_NE(find_bot_template(index, "researcher"), nullptr);
  EXPECT_EQ(find_bot_template(index, "Researcher"), nullptr);
  EXPECT_EQ(find_plugin_manifest(index, "GitHub"), nullptr);
  EXPECT_EQ(find_plugin_manifest(index, "github")->name, "GitHub");
}

}  // namespace
}  // namespace zelto::marketplace
