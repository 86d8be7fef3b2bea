/*
 * Splits a script's text into its options and the source to run. Options are a JSON object after a
 * marker on the first line; without the marker the whole text is source. The checks run in a fixed
 * order and the first failure is returned: empty text, options without source, bad JSON, a value
 * that isn't an object, an unknown key, then the two limits.
 */
#include "agent/src/codemode/source.hpp"

#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::codemode {
namespace {

constexpr std::string_view kMarker = "// @options:";
constexpr std::uint64_t kLargestTimeout = 2147483647;

// An integer literal: the parser gives a literal with a fraction or an
// exponent as a double, whatever its value.
std::optional<std::uint64_t> integer_literal(const json::Value& value) {
  // A value such as 1000.0 or 1e3 is therefore refused, although it equals a whole number.
  if (value.kind() != json::Value::Kind::unsigned_integer) return std::nullopt;
  return value.unsigned_value();
}

}  // namespace

Result<ScriptOptions> parse_script_options(std::string_view text) {
  if (text::trim_unicode(text).empty()) return fail(std::string(kEmptySourceMessage));

  std::size_t line_feed = text.find('\n');
  std::string_view first_line = text.substr(0, line_feed);
  std::string_view rest = line_feed == std::string_view::npos ? std::string_view() : text.substr(line_feed);
  while (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
  first_line.remove_prefix(text::skip_unicode_white_space(first_line, 0));
  // White space before the marker is allowed, but the marker itself must match exactly. Otherwise
  // the text is returned untouched, first line included.
  if (!first_line.starts_with(kMarker)) return ScriptOptions{std::string(text), std::nullopt, std::nullopt};

  if (text::trim_unicode(rest).empty()) return fail(std::string(kOptionsWithoutSourceMessage));
  ScriptOptions options{std::string(rest), std::nullopt, std::nullopt};

  auto parsed = json::parse(text::trim_unicode(first_line.substr(kMarker.size())));
  if (!parsed.ok()) return fail(std::string(kOptionsNotJsonMessage) + parsed.error().message());
  if (!parsed->is_object()) return fail(std::string(kOptionsNotObjectMessage));
  const json::Object& object = parsed->as_object();
  // Members are kept in byte order, so the first unknown key in byte order
  // is the one reported.
  for (const auto& [key, value] : object) {
    if (key != "max_output_tokens" && key != "timeout_ms") {
      return fail(std::string(kOptionsUnknownKeyMessage) + key + "`");
    }
  }
  if (const json::Value* value = object.find("max_output_tokens")) {
    // Any unsigned integer is accepted here, 0 included; output_budget() is where a large one is
    // capped.
    options.max_output_tokens = integer_literal(*value);
    if (!options.max_output_tokens) return fail(std::string(kMaxOutputTokensMessage));
  }
  if (const json::Value* value = object.find("timeout_ms")) {
    options.timeout_ms = integer_literal(*value);
    // The timeout must lie from 1 to kLargestTimeout, both included. The test for a missing value
    // comes first, as the later ones read it.
    if (!options.timeout_ms || *options.timeout_ms == 0 || *options.timeout_ms > kLargestTimeout) {
      return fail(std::string(kTimeoutMessage));
    }
  }
  return options;
}

}  // namespace zelto::codemode
