/*
 * Checks how catalog text turns into either one exact error or an ordered list of surviving
 * models. The large table feeds parse_catalog the built-in text with one spot changed, or a tiny
 * document built by document_of and entry, along with the providers that must have a review model.
 * outcome_of and describe then reduce each result to one line, so refused and accepted documents
 * fit the same table. Later tests look at what that line leaves out: levels, rates, tiers,
 * optional keys and the two name parsers. An unusable entry costs only itself, while a broken
 * document, an out-of-range price or a bad review model refuses the whole catalog.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "models/src/active_catalog.hpp"
#include "models/src/catalog.hpp"
#include "models/tests/catalog_documents.hpp"
#include "models/tests/parse_cases.hpp"

namespace zelto::models {
namespace {

using testing::builtin_model_with;
using testing::builtin_pairs_without;
using testing::builtin_with;
using testing::Pair;
using testing::pairs_of;

using Pairs = std::vector<Pair>;
// What a document gives: the exact error text, or the surviving models.
using Outcome = std::variant<std::string, Pairs>;

// Only provider and id survive this step, in catalog order. A table case therefore notices a
// dropped, added or reordered model but not a changed field; GivesTheValidatedRecord compares the
// fields.
Outcome outcome_of(const Result<Catalog>& catalog) {
  if (!catalog.ok()) return catalog.error().message();
  return pairs_of(*catalog);
}

// The prefixes keep the two kinds apart even when nothing survives: an empty list gives "models:",
// a list holding p/b gives "models: p/b", and a refusal begins with "error: ".
std::string describe(const Outcome& outcome) {
  if (const auto* error = std::get_if<std::string>(&outcome)) return "error: " + *error;
  std::string text = "models:";
  for (const auto& [provider, id] : std::get<Pairs>(outcome)) text += " " + provider + "/" + id;
  return text;
}

// A small document around the given model entries, with no review map.
std::string document_of(const std::string& models) {
  // The text goes between the brackets unchanged. Callers write the commas between entries
  // themselves, and can also pass things that are no entry at all, such as 5 or null.
  return R"({"version": 1, "updated": "2026-10-02T07:29:47Z", "models": [)" + models + "]}";
}

// A complete model entry; `extra` goes in before the closing brace.
std::string entry(const std::string& provider, const std::string& id, const std::string& extra = "",
                  const std::string& thinking = "effort") {
  // Nothing is escaped, and `extra` must bring its own leading comma because it follows the
  // closing quote of the thinking mode. Passing , "wire": null makes the entry end in "thinking":
  // "effort", "wire": null}.
  return R"({"provider": ")" + provider + R"(", "id": ")" + id +
         R"(", "name": "N", "context_window": 1000, "max_output": 100, )"
         R"("rates": {"input": 1, "output": 2.5, "cache_read": 0, "cache_write": 0}, "thinking": ")" + thinking +
         "\"" + extra + "}";
}

// With no provider required, a document without a review map can still be accepted. Review entries
// that are present get checked all the same.
const std::set<std::string> none;

std::string builtin_without_review() {
  std::string text(builtin_catalog_text());
  // The search starts at the comma before the key, so the comma goes too; left behind, it would
  // trail the last remaining member and the text would no longer be JSON.
  const std::size_t from = text.find(",\n  \"review\"");
  // The last brace at the very start of a line closes the document. It stays, so the cut ends just
  // before its newline.
  const std::size_t to = text.rfind("\n}");
  // If the review key is not found, `from` is npos, the largest size_t, so this check fails and
  // the text is returned uncut.
  EXPECT_LT(from, to);
  if (from < to) text.erase(from, to - from);
  return text;
}

// A review of 40 providers p0 ... p39 and then `repeated` once more.
std::string review_repeating(const std::string& repeated) {
  std::string review;
  // Each round leaves a comma and a blank, which the repeated key needs in front of it. Repeating
  // p0 puts 39 other keys between the two, repeating p35 only four, so duplicates are tried both
  // far apart and close together in a long map.
  for (int index = 0; index < 40; ++index) review += "\"p" + std::to_string(index) + "\": \"m\", ";
  return R"({"version": 1, "updated": "2026-10-02T07:29:47Z", "models": [], "review": {)" + review + "\"" +
         repeated + "\": \"m\"}}";
}

// The column of the closing quote of the repeated key, where the error points.
std::string repeat_column(const std::string& repeated) {
  // The quotes belong to the search text: without them, p3 would also be found inside p35.
  const std::string key = "\"" + repeated + "\"";
  // rfind takes the second occurrence. The document is a single line, so a zero-based offset n is
  // column n + 1, and the closing quote of a key of 4 characters such as "p0" with its quotes is
  // column n + 4, which is offset plus size.
  return std::to_string(review_repeating(repeated).rfind(key) + key.size());
}

// The built-in entries broken in step 4 are ones the review map does not name. Grok is reviewed by
// grok-4.7, so losing grok-4.6 leaves a valid catalog with one pair fewer. Losing
// claude-haiku-4-5, which the map does name, refuses the catalog even when no provider is
// required. A new case has to pick its model with this in mind.
TEST(ParseCatalog, ValidatesStepByStep) {
  // Passing this set makes a case also demand a review model for each built-in provider, so a
  // change that costs one of them its review model shows up as an error.
  const std::set<std::string> builtin = builtin_providers();
  const std::string no_review = builtin_without_review();
  // Columns in the expected errors count from 1 and shift with the text before them. In
  // {"version": 1.0 the number covers columns 13 to 15 and the error names 15; with -1 it names
  // 14. A missing key is known only at the closing brace, hence column 49 in a document of 49
  // characters. Whoever edits a sample document has to count again.
  struct Case {
    std::string name;
    std::string text;
    std::set<std::string> required;
    // A plain string selects the error side of the variant; a Pairs value or the result of
    // builtin_pairs_without selects the model side.
    Outcome expected;
  } cases[] = {
      {"the built-in document", std::string(builtin_catalog_text()), builtin, builtin_pairs_without()},
      // Step 1: the document and its four keys.
      {"not JSON", "{\"version\": 1,", none, "The model catalog does not read: EOF while parsing a value at line 1 column 15"},
      {"not an object", "[]", none, "The model catalog does not read: invalid length 0, expected struct RawCatalog with 4 elements at line 1 column 2"},
      {"version missing", R"({"updated": "2026-10-02T07:29:47Z", "models": []})", none,
       "The model catalog does not read: missing field `version` at line 1 column 49"},
      {"version 1.0", R"({"version": 1.0, "updated": "2026-10-02T07:29:47Z", "models": []})", none,
       "The model catalog does not read: invalid type: floating point `1.0`, expected u64 at line 1 column 15"},
      {"version 1e3", R"({"version": 1e3, "updated": "2026-10-02T07:29:47Z", "models": []})", none,
       "The model catalog does not read: invalid type: floating point `1000.0`, expected u64 at line 1 column 15"},
      {"version -1", R"({"version": -1, "updated": "2026-10-02T07:29:47Z", "models": []})", none,
       "The model catalog does not read: invalid value: integer `-1`, expected u64 at line 1 column 14"},
      {"models not an array", R"({"version": 1, "updated": "2026-10-02T07:29:47Z", "models": {}})", none,
       "The model catalog does not read: invalid type: map, expected a sequence at line 1 column 62"},
      {"review not text to text", R"({"version": 1, "updated": "2026-10-02T07:29:47Z", "models": [], "review": {"a": 1}})",
       none, "The model catalog does not read: invalid type: integer `1`, expected a string at line 1 column 81"},
      {"a known key twice in the document",
       R"({"version": 1, "version": 1, "updated": "2026-10-02T07:29:47Z", "models": []})", none,
       "The model catalog does not read: duplicate field `version` at line 1 column 24"},
      {"an unknown key twice in the document",
       R"({"version": 1, "x": 1, "updated": "2026-10-02T07:29:47Z", "x": 2, "models": []})", none,
       "The model catalog does not read: duplicate field `x` at line 1 column 61"},
      {"a provider twice among the first of 40 in review", review_repeating("p0"), none,
       "The model catalog does not read: duplicate field `p0` at line 1 column " + repeat_column("p0")},
      {"a provider twice among the later of 40 in review", review_repeating("p35"), none,
       "The model catalog does not read: duplicate field `p35` at line 1 column " + repeat_column("p35")},
      {"a provider twice in review",
       R"({"version": 1, "updated": "2026-10-02T07:29:47Z", "models": [], "review": {"a": "m", "a": "m"}})", none,
       "The model catalog does not read: duplicate field `a` at line 1 column 88"},
      // Step 2.
      {"version 2", builtin_with("\"version\": 1", "\"version\": 2"), builtin,
       "The model catalog is version 2; this Zelto reads version 1"},
      {"version 0", builtin_with("\"version\": 1", "\"version\": 0"), none,
       "The model catalog is version 0; this Zelto reads version 1"},
      // Step 3: the shape only.
      {"a blank for the T", builtin_with("2026-10-02T07:29:47Z", "2026-10-02 07:29:47Z"), builtin,
       "The model catalog's updated time 2026-10-02 07:29:47Z is not YYYY-MM-DDTHH:MM:SSZ"},
      {"milliseconds", builtin_with("2026-10-02T07:29:47Z", "2026-10-02T07:29:47.000Z"), builtin,
       "The model catalog's updated time 2026-10-02T07:29:47.000Z is not YYYY-MM-DDTHH:MM:SSZ"},
      {"no Z", builtin_with("2026-10-02T07:29:47Z", "2026-10-02T07:29:47+"), builtin,
       "The model catalog's updated time 2026-10-02T07:29:47+ is not YYYY-MM-DDTHH:MM:SSZ"},
      // A time that does not exist cannot be compared with the next one.
      {"month and hour 99", builtin_with("2026-10-02T07:29:47Z", "2026-99-02T99:29:47Z"), builtin,
       "The model catalog's updated time 2026-99-02T99:29:47Z is not YYYY-MM-DDTHH:MM:SSZ"},
      {"all nines", builtin_with("2026-10-02T07:29:47Z", "9999-99-99T99:99:99Z"), builtin,
       "The model catalog's updated time 9999-99-99T99:99:99Z is not YYYY-MM-DDTHH:MM:SSZ"},
      {"February 29 of a common year", builtin_with("2026-10-02T07:29:47Z", "2027-02-29T00:00:00Z"), builtin,
       "The model catalog's updated time 2027-02-29T00:00:00Z is not YYYY-MM-DDTHH:MM:SSZ"},
      {"second 60", builtin_with("2026-10-02T07:29:47Z", "2026-10-02T07:29:60Z"), builtin,
       "The model catalog's updated time 2026-10-02T07:29:60Z is not YYYY-MM-DDTHH:MM:SSZ"},
      {"February 29 of a leap year", builtin_with("2026-10-02T07:29:47Z", "2028-02-29T23:59:59Z"), builtin,
       builtin_pairs_without()},
      // Prices no one could be charged: the whole catalog is refused, the
      // one in force stays.
      {"a negative rate", builtin_model_with("grok", "grok-4.6", R"("rates": {"input": 2,)", R"("rates": {"input": -1000000,)"),
       builtin, "The model catalog's rates for grok/grok-4.6 are not between 0 and 100000"},
      {"a rate near the largest double",
       builtin_model_with("grok", "grok-4.6", R"("output": 6,)", R"("output": 1.7e308,)"), builtin,
       "The model catalog's rates for grok/grok-4.6 are not between 0 and 100000"},
      {"a tier's rate too large", builtin_model_with("grok", "grok-4.6", R"("rates": {"input": 4)", R"("rates": {"input": 400000)"),
       builtin, "The model catalog's rates for grok/grok-4.6 are not between 0 and 100000"},
      {"the largest rate", builtin_model_with("grok", "grok-4.6", R"("rates": {"input": 2,)", R"("rates": {"input": 100000,)"),
       builtin, builtin_pairs_without()},
      // Step 4: entries that cannot be used are left out, the rest stays.
      {"an unknown thinking mode", builtin_model_with("anthropic", "claude-opus-5", "\"adaptive\"", "\"Adaptive\""),
       builtin, builtin_pairs_without({{"anthropic", "claude-opus-5"}})},
      {"an unknown wire kind", builtin_model_with("opencode", "claude-fable-5-1", "\"messages\"", "\"grpc\""),
       builtin, builtin_pairs_without({{"opencode", "claude-fable-5-1"}})},
      {"wire null", builtin_model_with("opencode", "kimi-k3", "\"chat-completions\"", "null"), builtin,
       builtin_pairs_without()},
      {"an empty id", builtin_model_with("deepseek", "deepseek-v4-pro", "\"deepseek-v4-pro\"", "\"\""), builtin,
       builtin_pairs_without({{"deepseek", "deepseek-v4-pro"}})},
      {"a fractional context window", builtin_model_with("grok", "grok-4.6", "500000,", "500000.0,"), builtin,
       builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"max_output 1e3", builtin_model_with("grok", "grok-4.6", "64000", "1e3"), builtin,
       builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"a negative max_output", builtin_model_with("grok", "grok-4.6", "64000", "-1"), builtin,
       builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"a fractional tier threshold", builtin_model_with("grok", "grok-4.6", "200000", "200000.5"), builtin,
       builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"no rates",
       builtin_model_with("grok", "grok-4.6", R"("rates": {"input": 2, "output": 6, "cache_read": 0.5, "cache_write": 0}, )", ""),
       builtin, builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"a rate missing", builtin_model_with("grok", "grok-4.6", R"(, "cache_write": 0}, "tiers")", R"(}, "tiers")"),
       builtin, builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"a level that is not a string", builtin_model_with("grok", "grok-4.6", R"("levels": ["low")", R"("levels": [1)"),
       builtin, builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"a known key twice in an entry", builtin_model_with("grok", "grok-4.6", "\"name\":", "\"name\": \"x\", \"name\":"),
       builtin, builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"an unknown key twice in an entry", builtin_model_with("grok", "grok-4.6", "\"name\":", "\"x\": 1, \"x\": 2, \"name\":"),
       builtin, builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"a key twice in rates", builtin_model_with("grok", "grok-4.6", R"("rates": {)", R"("rates": {"x": 1, "x": 1, )"),
       builtin, builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"a key twice in a tier", builtin_model_with("grok", "grok-4.6", R"([{"input_tokens_above")", R"([{"x": 1, "x": 1, "input_tokens_above")"),
       builtin, builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"a key twice in a tier's rates", builtin_model_with("grok", "grok-4.6", R"("rates": {"input": 4)", R"("rates": {"input": 4, "input": 4)"),
       builtin, builtin_pairs_without({{"grok", "grok-4.6"}})},
      {"unknown keys everywhere",
       builtin_with("\"version\": 1", R"("future": {"a": [1, 2]}, "version": 1)") ,
       builtin, builtin_pairs_without()},
      {"unknown keys in an entry, its rates and tiers",
       builtin_model_with("grok", "grok-4.6", R"("rates": {"input": 4)", R"("x": null, "rates": {"y": "z", "input": 4)"),
       builtin, builtin_pairs_without()},
      {"entries that are not objects", document_of(R"(5, "x", null, [], )" + entry("p", "a")), none, Pairs{{"p", "a"}}},
      {"a duplicate pair after a first that failed on its mode",
       document_of(entry("p", "a", "", "deep") + ", " + entry("p", "a") + ", " + entry("p", "b")), none,
       Pairs{{"p", "b"}}},
      {"a duplicate pair after a first that failed on its wire",
       document_of(entry("p", "a", R"(, "wire": "grpc")") + ", " + entry("p", "a")), none, Pairs{}},
      {"a first that failed to decode records nothing",
       document_of(R"({"provider": "p", "id": "a"}, )" + entry("p", "a")), none, Pairs{{"p", "a"}}},
      {"a first with an empty provider records nothing",
       document_of(entry("", "a") + ", " + entry("p", "a")), none, Pairs{{"p", "a"}}},
      {"the same id under two providers", document_of(entry("p", "a") + ", " + entry("q", "a")), none,
       Pairs{{"p", "a"}, {"q", "a"}}},
      // Steps 5 and 6: review models.
      {"no review, nothing required", no_review, none, builtin_pairs_without()},
      {"no review, the built-in providers required", no_review, builtin,
       "The model catalog has no review model for anthropic"},
      {"one required provider without a review model", builtin_with("\"grok\": \"grok-4.7\",\n", ""), builtin,
       "The model catalog has no review model for grok"},
      {"a review model left out for its mode", builtin_model_with("anthropic", "claude-haiku-4-5", "\"budget\"", "\"fancy\""),
       none, "The model catalog's review model anthropic/claude-haiku-4-5 is not among its models"},
      {"a review model left out for missing rates",
       builtin_model_with("deepseek", "deepseek-flash", R"("rates": {"input": 0.15, "output": 0.6, "cache_read": 0.003, "cache_write": 0}, )", ""),
       builtin, "The model catalog's review model deepseek/deepseek-flash is not among its models"},
      {"a review entry of a provider nobody requires",
       builtin_with("\"grok\": \"grok-4.7\",", "\"grok\": \"grok-4.7\",\n    \"mistral\": \"large\","), builtin,
       "The model catalog's review model mistral/large is not among its models"},
  };
  // An entry claims its pair once it has decoded with a provider, even if its mode or wire then
  // drops it. So p/a with mode "deep", a good p/a and p/b leave only p/b. An entry that lacks
  // required keys, or has an empty provider, claims nothing, and the good p/a after it survives.
  for (const Case& c : cases) {
    // Comparing the described texts makes a failure print both outcomes in full. For prices the
    // range decides: 100000 passes, while 400000 in a tier refuses the whole catalog, just as it
    // would in the base rates. A rate that is missing altogether only drops its entry.
    EXPECT_EQ(describe(outcome_of(parse_catalog(c.text, c.required))), describe(c.expected)) << c.name;
  }
}

// Only the first bad review entry is reported, so the order of checking is part of the message and
// must not depend on the order in the document.
TEST(ParseCatalog, ChecksReviewEntriesInByteOrderOfProvider) {
  // The map is written c, b, a. Both c/x and a/y name models that do not exist, while b/m does
  // exist; checking in document order would report c/x instead of a/y.
  const std::string text = R"({"version": 1, "updated": "2026-10-02T07:29:47Z", "models": [)" + entry("b", "m") +
                           R"(], "review": {"c": "x", "b": "m", "a": "y"}})";
  EXPECT_EQ(describe(outcome_of(parse_catalog(text, none))),
            "error: The model catalog's review model a/y is not among its models");
}

// Words that are no level are skipped without harm to the entry, whereas a level that is not a
// string drops the entry, as the big table shows.
TEST(ParseCatalog, ReadsLevelsInAnyCaseSortedWithoutRepeatsOrUnknownWords) {
  // In the first case MAX is lower-cased, the second low is merged, turbo is skipped, and low
  // comes before max. In the third, the leading blank is not trimmed and adaptive is a thinking
  // mode, not a level, so the list ends up empty.
  struct Case {
    std::string levels;
    std::vector<ThinkingLevel> expected;
  } cases[] = {
      {R"(["MAX", "low", "low", "turbo"])", {ThinkingLevel::low, ThinkingLevel::max}},
      {R"(["xhigh", "Off", "minimal", "HiGh", "medium"])",
       {ThinkingLevel::off, ThinkingLevel::minimal, ThinkingLevel::medium, ThinkingLevel::high, ThinkingLevel::xhigh}},
      {R"([" low", "adaptive"])", {}},
      {"[]", {}},
  };
  for (const Case& c : cases) {
    const auto catalog = parse_catalog(document_of(entry("p", "a", ", \"levels\": " + c.levels)), none);
    // The lines below read through the result, so a refused document has to end the test here.
    ASSERT_TRUE(catalog.ok()) << catalog.error().message();
    // The entry must survive even when none of its words is known; this also guards the index 0
    // below.
    ASSERT_EQ(catalog->models.size(), 1u);
    EXPECT_EQ(catalog->models[0].levels, c.expected) << c.levels;
  }
}

// The first entry sets the optional keys apart from levels, the second gives only a null wire, so
// both the values read and the defaults are covered.
TEST(ParseCatalog, GivesTheValidatedRecord) {
  const auto catalog = parse_catalog(
      document_of(entry("p", "a",
                        R"(, "reasoning": true, "images": true, "tiers": [{"input_tokens_above": 10, "rates": )"
                        R"({"input": 2, "output": 3, "cache_read": 0.5, "cache_write": 1e-1}}, {"input_tokens_above": 5, )"
                        R"("rates": {"input": 0, "output": 0, "cache_read": 0, "cache_write": 0}}], "wire": "responses")") +
                  ", " + entry("p", "b", R"(, "wire": null)")),
      none);
  ASSERT_TRUE(catalog.ok()) << catalog.error().message();
  ASSERT_EQ(catalog->models.size(), 2u);
  // Tiers keep their document order, 10 before 5, and are not sorted by threshold. The missing
  // levels key becomes an empty list, and 1e-1 reads as the same double as 0.1.
  const RawModel expected{
      .provider = "p",
      .id = "a",
      .name = "N",
      .context_window = 1000,
      .max_output = 100,
      .reasoning = true,
      .images = true,
      .rates = {.input = 1, .output = 2.5, .cache_read = 0, .cache_write = 0},
      .tiers = {{10, {2, 3, 0.5, 0.1}}, {5, {0, 0, 0, 0}}},
      .thinking = ThinkingMode::effort,
      .levels = {},
      .wire = WireProtocol::responses,
  };
  // Comparing the whole record covers each field that RawModel's equality looks at.
  EXPECT_EQ(catalog->models[0], expected);
  // From here on the second entry shows the defaults: absent flags are false and absent tiers are
  // empty.
  EXPECT_FALSE(catalog->models[1].reasoning);
  EXPECT_FALSE(catalog->models[1].images);
  EXPECT_TRUE(catalog->models[1].tiers.empty());
  // A null wire means the same as no wire key; it is not an unknown wire kind, which would drop
  // the entry.
  EXPECT_EQ(catalog->models[1].wire, std::nullopt);
  EXPECT_EQ(catalog->updated, "2026-10-02T07:29:47Z");
  // A document without a review map gives an empty one, not an error, as long as no provider is
  // required.
  EXPECT_TRUE(catalog->review.empty());
}

// parse_catalog_text takes no set of providers, so this test pins down which ones it demands.
TEST(ParseCatalogText, RequiresAReviewModelForEveryBuiltInProvider) {
  // The names are written out so that adding or losing a provider in the built-in text has to be
  // confirmed here.
  EXPECT_EQ(builtin_providers(),
            (std::set<std::string>{"anthropic", "chatgpt", "deepseek", "grok", "opencode", "opencode-go"}));
  const auto builtin = parse_catalog_text(builtin_catalog_text());
  ASSERT_TRUE(builtin.ok()) << builtin.error().message();
  // Unusable entries vanish without an error, so ok() alone would not reveal a mistake in one
  // built-in entry. The fixed count does, and it has to change whenever a model is added or
  // removed.
  EXPECT_EQ(builtin->models.size(), 40u);

  const std::string without_review = document_of(entry("anthropic", "a"));
  // The same text is accepted when nothing is required, which shows that the refusal below comes
  // from the required providers and not from a malformed document.
  ASSERT_TRUE(parse_catalog(without_review, none).ok());
  const auto refused = parse_catalog_text(without_review);
  ASSERT_FALSE(refused.ok());
  // Having a model is not enough: anthropic has one here but no review entry. It is also the first
  // of the required names in sorted order, so it is the one reported.
  EXPECT_EQ(refused.error().message(), "The model catalog has no review model for anthropic");
}

// The message repeats the input as given, which is why the text with a leading blank yields two
// blanks after the colon. The word high is refused because it names a level, not a mode.
TEST(ParseThinkingMode, TakesExactNamesOnly) {
  testing::expect_parse_cases<ThinkingMode>(parse_thinking_mode,
                                            {
                                                {"adaptive", ThinkingMode::adaptive},
                                                {"adaptive-between-tools", ThinkingMode::adaptive_between_tools},
                                                {"budget", ThinkingMode::budget},
                                                {"effort", ThinkingMode::effort},
                                                {"Effort", "Unknown thinking mode: Effort"},
                                                {" budget", "Unknown thinking mode:  budget"},
                                                {"high", "Unknown thinking mode: high"},
                                                {"", "Unknown thinking mode: "},
                                            });
  // Walking the values listed for JSON, instead of a list kept here, means a newly listed mode is
  // checked for a round trip without touching this test.
  for (ThinkingMode mode : json::fields<ThinkingMode>.values) {
    EXPECT_EQ(parse_thinking_mode(thinking_mode_name(mode)).value(), mode);
  }
}

// The enumerator's spelling with an underscore is not accepted; the name in a document has a
// hyphen. A trailing blank is refused as well.
TEST(ParseWireProtocol, TakesExactNamesOnly) {
  testing::expect_parse_cases<WireProtocol>(parse_wire_protocol,
                                            {
                                                {"chat-completions", WireProtocol::chat_completions},
                                                {"messages", WireProtocol::messages},
                                                {"responses", WireProtocol::responses},
                                                {"Messages", "Unknown wire protocol: Messages"},
                                                {"chat_completions", "Unknown wire protocol: chat_completions"},
                                                {"responses ", "Unknown wire protocol: responses "},
                                            });
  // Each listed protocol must come back from its own name, so the writing and reading sides cannot
  // drift apart.
  for (WireProtocol wire : json::fields<WireProtocol>.values) {
    EXPECT_EQ(parse_wire_protocol(wire_protocol_name(wire)).value(), wire);
  }
}

}  // namespace
}  // namespace zelto::models
