/*
 * Carries out three tools a bot calls: editing its MEMORY.md, adding a line to its daily log, and
 * searching its memory together with the chats it belongs to. The two writing tools read the clock
 * once, hand the edit on with the app's file locks, and turn errors into failed results. The
 * search gathers both kinds of hit as small sort keys that point into separate lists, sorts them
 * by time and only then formats the ones shown. Successful results carry a short summary beside
 * their text.
 */
#include "runner/src/bots/runner_tools/memory_tools.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "base/src/text/regex.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "runner/src/bots/memory/local_time.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/memory/memory_text.hpp"
#include "runner/src/bots/memory/recall_search.hpp"
#include "runner/src/bots/runner_tools/local_clock_text.hpp"
#include "runner/src/bots/runner_tools/memory_writes.hpp"
#include "runner/src/bots/runner_tools/runner_tool_records.hpp"
#include "runner/src/bots/runner_tools/teammate_tools.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/store/recall_texts.hpp"

namespace zelto::runner_tools {
namespace {

constexpr std::string_view recall_needs_input_text = "Pass words to look for, or a time range.";

// Whole seconds since 1970: the clock cut toward zero, 0 before 1970 or on
// failure, saturated past the 64-bit range.
std::int64_t whole_seconds_now(const app::App& app) {
  const double seconds = app.clock.wall_seconds();
  // The negated test also sends NaN to 0; a plain seconds <= 0 would let it through to an
  // undefined cast.
  if (!(seconds > 0)) return 0;
  // 9.2e18 lies just under 2^63 (about 9.223e18), so whatever passes this test fits the cast
  // below.
  if (seconds >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(seconds);
}

// The place recorded with a new fact or log line; when the roster lookup finds no chat, the direct
// chat text stands in.
std::string source_label(const RunnerToolContext& context) {
  if (const auto chat = roster::find_chat(*context.app, context.chat_id)) {
    return describe_chat_place(*context.app, *chat);
  }
  return std::string(direct_chat_place);
}

agent::ToolOutput result_with_summary(std::string text, std::string summary) {
  return agent::tool_result_with_details(agent::tool_result_from_string(std::move(text)),
                                         json::Object{{"summary", std::move(summary)}});
}

// More than 200 lines, or the first 200 joined by line feeds longer than
// 24000 bytes.
bool memory_over_budget(const std::filesystem::path& workspace) {
  const std::string whole = memory::read_memory_file_text(memory::memory_md_path(workspace), workspace);
  std::size_t lines = 0;
  std::size_t loaded = 0;
  // Each line after the first adds one byte for the line feed that joins it: lines of 3 and 4
  // bytes count as 3 + 1 + 4 = 8. Past the 200th only the count matters, since it alone puts the
  // file over.
  memory::for_each_line(whole, [&](std::string_view line) {
    if (lines < 200) loaded += line.size() + (lines > 0 ? 1 : 0);
    ++lines;
  });
  // Exactly 200 lines or exactly 24000 bytes is still within budget.
  return lines > 200 || loaded > 24000;
}

struct Outcome {
  std::string text;
  std::string summary;
};

}  // namespace

// Leaves the checking of the passage and fact texts to the chosen edit. Each branch returns on an
// error, so the code after the chain runs only for a finished edit or a duplicate append.
agent::ToolOutput memory_update(const json::Value& arguments, const RunnerToolContext& context) {
  const std::string action = trimmed_string_argument(arguments, "action");
  const std::string text = trimmed_string_argument(arguments, "text");
  const std::string old_text = trimmed_string_argument(arguments, "old_text");
  const std::int64_t now = whole_seconds_now(*context.app);
  MemoryOperations& operations = *context.memory;
  memory::MemoryFileLocks& locks = context.app->memory_files;
  const MemoryWriter writer{operations, locks, context.memory_home};

  Outcome outcome;
  if (action == "append") {
    const std::string source = source_label(context);
    auto added = append_memory_fact(writer, text, source, now);
    if (!added.ok()) return fail(format_memory_edit_error(added.error()));
    // The result nests an optional: an error was handled above, an empty value means the fact was
    // already there, and a filled one holds the stored line, hence the double dereference.
    outcome = *added ? Outcome{"Remembered: " + **added, "Remembered a fact"}
                     : Outcome{"Already in your memory.", "Already remembered"};
  } else if (action == "replace") {
    auto replaced = operations.replace_memory_passage(locks, context.memory_home, old_text, text);
    if (!replaced.ok()) return fail(format_memory_edit_error(replaced.error()));
    outcome = {"Updated the passage.", "Updated a memory"};
  } else if (action == "supersede") {
    const std::string source = source_label(context);
    auto superseded = operations.supersede_memory_fact(locks, context.memory_home, old_text, text, source, now);
    if (!superseded.ok()) return fail(format_memory_edit_error(superseded.error()));
    outcome = {"Superseded. New entry: " + *superseded, "Superseded a memory"};
  } else if (action == "remove") {
    auto removed = operations.remove_memory_passage(locks, context.memory_home, old_text);
    if (!removed.ok()) return fail(format_memory_edit_error(removed.error()));
    outcome = {"Removed the passage.", "Removed a memory"};
  } else {
    return fail("Unknown action " + action + ". Use append, replace, remove, or supersede.");
  }
  // Measured from the file after the edit, so a replace or remove that brings it back within
  // budget gets no warning. The warning is only added text; the edit stands.
  if (memory_over_budget(context.memory_home)) outcome.text += memory_budget_warning;
  return result_with_summary(std::move(outcome.text), std::move(outcome.summary));
}

agent::ToolOutput memory_log(const json::Value& arguments, const RunnerToolContext& context) {
  const std::string text = trimmed_string_argument(arguments, "text");
  // Goes between the time and the text of the log line, as in "- 09:30 · in {place} · {text}".
  const std::string where = "in " + source_label(context);
  const std::int64_t now = whole_seconds_now(*context.app);
  const MemoryWriter writer{*context.memory, context.app->memory_files, context.memory_home};
  auto logged = append_daily_log(writer, text, where, now);
  if (!logged.ok()) return fail(format_memory_edit_error(logged.error()));
  // The bot is told the line is kept: it is on the disk first.
  if (Status flushed = memory::flush_appended_line((*logged).unflushed); !flushed.ok())
    return fail(format_memory_edit_error(memory::memory_io_error(flushed.error())));
  return result_with_summary("Logged: " + (*logged).line, "Logged an event");
}

namespace {

// A hit kept as its sort key; its line is made only when it is shown.
struct Hit {
  // None for a memory hit that has no time; such hits sort after the dated ones.
  std::optional<std::int64_t> time;
  // Memory hits: index into the memory hits; chat hits: into chat_hits.
  bool from_memory = true;
  std::size_t index = 0;
};

struct ChatHit {
  std::size_t where;  // index into the where texts
  std::string text;   // the message text as stored
};

// Only a JSON unsigned integer counts: 0 is 1, above 50 is 50.
std::size_t recall_limit(const json::Value& arguments) {
  // A missing, negative, fractional or non-number limit gives the default of 20. The clamp runs on
  // the 64-bit value before the cast, so a huge number becomes 50 and cannot wrap first.
  const json::Value* limit = arguments.find("limit");
  const std::optional<std::uint64_t> count = limit == nullptr ? std::nullopt : limit->as_u64();
  if (!count) return recall_default_limit;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*count, 1, recall_max_limit));
}

// A missing member and one of another type both give none, so recall treats a since that is a
// number as not passed. An empty string does count as passed.
std::optional<std::string> string_member(const json::Value& arguments, std::string_view key) {
  const json::Value* value = arguments.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// Runs of white space made one space, the ends trimmed, then at most 240
// characters with "…" after a cut.
std::string shown_text(std::string_view text) {
  std::string collapsed;
  for (std::string_view word : text::split_unicode_white_space(text)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  // Compares the byte length of the first 240 characters with the whole: equal means nothing has
  // to be cut. A text of 300 characters goes on to be cut and gets the ellipsis as an extra
  // character.
  if (text::utf8_prefix_length(collapsed, recall_text_chars) == collapsed.size()) return collapsed;
  // The collapsed text starts with no white space, so trimming drops only
  // what the cut left at the end.
  const std::string cut = text::truncate_chars(collapsed, recall_text_chars);
  return std::string(text::trim_unicode(cut)) + "…";
}

// Whether every word stands unchanged in the JSON form of a text that holds
// it: JSON escapes only control characters, '"' and '\\', so the stored
// message then matches the words wherever its text does.
bool json_keeps_words(const std::vector<std::string_view>& words) {
  for (std::string_view word : words) {
    for (const char c : word) {
      // The cast keeps UTF-8 bytes of 0x80 and above from being negative where char is signed;
      // they would then count as control characters and rule out non-ASCII words.
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    }
  }
  return true;
}

// Yesterday is the 86400 seconds before today's start: with a start of 1000000, 999999 and 913600
// are yesterday, while 913599 shows its date.
std::string when_text(std::int64_t time, std::int64_t start_of_today) {
  const LocalDateAndTime local = local_date_and_time(time);
  if (time >= start_of_today) return "today " + local.time;
  if (time >= start_of_today - 86400) return "yesterday " + local.time;
  return local.date + " " + local.time;
}

}  // namespace

agent::ToolOutput recall(const json::Value& arguments, const RunnerToolContext& context) {
  app::App& app = *context.app;
  const std::int64_t now = whole_seconds_now(app);
  const std::string query = string_member(arguments, "query").value_or(std::string());
  // The words are views into query, so query has to outlive them.
  const auto words = text::split_unicode_white_space(query);
  std::optional<memory::Timestamp> since;
  std::optional<memory::Timestamp> until;
  if (const auto raw = string_member(arguments, "since")) {
    // A time that cannot be read fails the call instead of being dropped, which would silently
    // widen the search.
    since = memory::parse_recall_time(*raw, now);
    if (!since) return fail("Could not read since " + *raw);
  }
  if (const auto raw = string_member(arguments, "until")) {
    until = memory::parse_recall_time(*raw, now);
    if (!until) return fail("Could not read until " + *raw);
  }
  if (words.empty() && !since && !until) return fail(std::string(recall_needs_input_text));
  const std::size_t limit = recall_limit(arguments);

  std::optional<Regex> pattern;
  if (!words.empty()) {
    std::string alternatives;
    for (std::string_view word : words) {
      if (!alternatives.empty()) alternatives += '|';
      // Escaping makes each word match literally. "red fox" becomes (?i)(red|fox), so a text with
      // either word is a hit.
      alternatives += regex_escape(word);
    }
    auto compiled = Regex::compile("(?i)(" + alternatives + ")", RegexOptions{.caseless = true});
    if (!compiled.ok()) return fail(compiled.error().full_text());
    pattern = std::move(*compiled);
  }

  // The query only borrows the pattern, and a null pointer means a search by time alone. The
  // pattern must stay in place until the chat loop below is done with it.
  const memory::RecallQuery memory_query{pattern ? &*pattern : nullptr, since, until};
  const auto memory_hits = memory::search_memory_for_recall(context.memory_home, memory_query);
  std::vector<Hit> hits;
  hits.reserve(memory_hits.size());
  for (std::size_t i = 0; i < memory_hits.size(); ++i) hits.push_back(Hit{memory_hits[i].at, true, i});

  // Copies the caller's chats and the bot names out under the roster lock, so the slower store
  // read and the formatting run without holding it.
  const auto [chats, names, roster_chats] = app.roster.state.with_lock([&](const roster::RosterState& state) {
    std::vector<chat::Chat> mine;
    for (const auto& chat : state.chats) {
      if (std::find(chat.meta.bot_ids.begin(), chat.meta.bot_ids.end(), context.caller.id) != chat.meta.bot_ids.end()) {
        mine.push_back(chat);
      }
    }
    std::map<std::string, std::string, std::less<>> bot_names;
    for (const auto& bot : state.bots) bot_names.emplace(bot.id, bot.name);
    return std::tuple{std::move(mine), std::move(bot_names), state.chats.size()};
  });

  // Message times are floating-point seconds, so the bounds are converted to match; none leaves
  // that side open.
  const std::optional<double> from = since ? std::optional<double>(static_cast<double>(*since)) : std::nullopt;
  const std::optional<double> to = until ? std::optional<double>(static_cast<double>(*until)) : std::nullopt;
  std::vector<std::string> wheres;
  std::vector<ChatHit> chat_hits;
  std::vector<std::string> chat_ids;
  chat_ids.reserve(chats.size());
  for (const auto& chat : chats) chat_ids.push_back(chat.meta.id);
  // A read that fails adds no hits.
  // Chats hold messages in rough proportion, so a bot in a quarter of the
  // chats or more is read in one pass over the table.
  const auto plan =
      chats.size() * 4 >= roster_chats ? store::TextsReadPlan::one_pass : store::TextsReadPlan::by_chat;
  // A bot in 3 of 12 chats gets the one-pass plan (12 >= 12), one in 2 of 12 is read by chat (8 <
  // 12). The pattern goes along only if JSON escaping cannot hide a match: a word such as a"b is
  // stored with a backslash, so the store gets no pattern then.
  auto texts = store::read_texts_of_chats_in_range(app.store, chat_ids, from, to, plan,
                                                   pattern && json_keeps_words(words) ? &*pattern : nullptr);
  // One empty list per chat keeps the indexing by c below valid, and the memory hits are still
  // shown.
  if (!texts.ok()) texts = std::vector<std::vector<chat::Message>>(chats.size());
  for (std::size_t c = 0; c < chats.size(); ++c) {
    const std::string label = describe_chat_place(app, chats[c]);
    std::map<std::string, std::size_t, std::less<>> where_of_author;
    for (auto& message : (*texts)[c]) {
      auto* body = std::get_if<chat::TextBody>(&message.body);
      if (body == nullptr || std::holds_alternative<chat::SystemAuthor>(message.author)) continue;
      // Tests the text itself, which also covers the case where the store was given no pattern.
      if (pattern && !pattern->search(body->text)) continue;
      std::string who;
      if (const auto* bot = std::get_if<chat::BotAuthor>(&message.author)) {
        if (bot->bot_id == context.caller.id) {
          who = "you";
        } else {
          const auto found = names.find(bot->bot_id);
          // A bot that is not in the roster is shown by its id.
          who = found != names.end() ? found->second : bot->bot_id;
        }
      } else {
        who = "the user";
      }
      // emplace keeps an existing entry, so the label text is built once per author name in a chat
      // and later messages reuse its index.
      auto [slot, added] = where_of_author.emplace(who, wheres.size());
      if (added) wheres.push_back(label + " · " + who);
      const double seconds = std::trunc(message.created_at);
      // The index is taken before the push below, so it names the entry about to be added; the two
      // pushes must stay in this order.
      hits.push_back(Hit{static_cast<std::int64_t>(seconds), false, chat_hits.size()});
      // Moving the text out is fine only after the pattern search above, the last use of the body.
      chat_hits.push_back(ChatHit{slot->second, std::move(body->text)});
    }
  }

  if (hits.empty()) return result_with_summary("Nothing found.", "Recalled nothing");
  // Two hits without a time, or with equal times, compare as equivalent, and the stable sort keeps
  // them as gathered: memory before chats.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.time && b.time) return *a.time > *b.time;
    return a.time.has_value() && !b.time.has_value();
  });

  const std::int64_t start_of_today = memory::start_of_local_day(now);
  const std::size_t shown = std::min(hits.size(), limit);
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    const Hit& hit = hits[i];
    if (i > 0) text += '\n';
    text += "- ";
    if (hit.time) text += when_text(*hit.time, start_of_today) + " · ";
    if (hit.from_memory) {
      const auto& found = memory_hits[hit.index];
      text += found.label + " · " + found.text;
    } else {
      const ChatHit& found = chat_hits[hit.index];
      text += wheres[found.where] + " · " + shown_text(found.text);
    }
  }
  // With 27 hits and a limit of 20 this says 7 more, and the summary reads "Recalled 20 of 27".
  if (hits.size() > shown) {
    text += "\n(" + std::to_string(hits.size() - shown) + " more; narrow the words or the time range)";
  }
  return result_with_summary(std::move(text),
                             "Recalled " + std::to_string(shown) + " of " + std::to_string(hits.size()));
}

}  // namespace zelto::runner_tools
