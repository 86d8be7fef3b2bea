/*
 * Builds the final tool result of a run from its output items, its outcome and its call list. The
 * steps depend on their order: output becomes content parts, store writes are checked and saved,
 * the returned value or a closing text is added, and only then is the text measured against the
 * budget and cut. The status line goes in last, ahead of the rest. File, image and store work runs
 * through run_blocking(), and failures there are turned into text for the reader.
 */
#include "agent/src/codemode/script_result.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/uuid.hpp"
#include "agent/src/codemode/script_images.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::codemode {
namespace {

bool has_image(const std::vector<OutputItem>& items) {
  // This goes by the position of the alternative, so it depends on OutputImage staying second in
  // OutputItem.
  return std::any_of(items.begin(), items.end(), [](const OutputItem& item) { return item.index() == 1; });
}

// Counts code points, not bytes: a two-byte "é" counts once. The budget cut relies on the same
// unit.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += text::decode_utf8_at(text, at).length) ++count;
  return count;
}

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  // A final line feed ends the last line and doesn't start another: "a\nb" and "a\nb\n" both have
  // 2 lines.
  return text.back() == '\n' ? lines - 1 : lines;
}

// Creates the file new, private to this user, and writes the text.
Result<std::string> write_full_output(const std::string& text) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return fail(error.message());
  std::string path = (folder / fmt::format("zelto-codemode-{}.txt", random_uuid())).string();
  // O_EXCL refuses a name that already exists and O_NOFOLLOW a symbolic link, so the text can't
  // land in some other file. Mode 0600 keeps the output unreadable to other users.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t written = 0;
  // write() may take only part of the text, so the loop goes on from the first byte not yet
  // written. An interrupted call is simply repeated.
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the cause of the failed write is kept first.
      int saved = errno;
      ::close(fd);
      return fail(std::strerror(saved));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only on close, so the path is returned only after close
  // succeeds.
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return path;
}

// Finished gives an empty text because a completed run gets no closing part; when its store writes
// fail, the caller has already replaced it with Stopped. A new alternative in RunOutcome needs its
// own overload here.
std::string closing_message(const RunOutcome& outcome) {
  struct Visitor {
    std::string operator()(const run_outcome::Failed& f) const { return thrown_error_text(f.error); }
    std::string operator()(const run_outcome::TimedOut& t) const {
      return fmt::format("Script timed out: Execution timed out after {} ms", t.limit_ms);
    }
    std::string operator()(const run_outcome::Aborted&) const { return "Script aborted: the run was stopped"; }
    std::string operator()(const run_outcome::Stopped& s) const { return s.message; }
    std::string operator()(const run_outcome::Broken& b) const { return "Script sandbox failed: " + b.message; }
    std::string operator()(const run_outcome::Finished&) const { return {}; }
    std::string operator()(const run_outcome::Blocked& b) const { return b.text; }
  };
  return std::visit(Visitor{}, outcome);
}

}  // namespace

std::string thrown_error_text(std::string_view error_json) {
  auto parsed = json::parse(error_json);
  // Text that isn't JSON is wrapped as the message, so a bare "boom" comes out as "Error: boom".
  json::Value value = parsed.ok() ? std::move(*parsed) : json::Value(json::Object{{"message", error_json}});
  std::string text;
  const json::Value* stack = value.is_object() ? value.find("stack") : nullptr;
  // A stack that is missing or not a string falls through to name and message, each with its own
  // default, so an error object with neither field reads "Error: ".
  if (stack != nullptr && stack->is_string()) {
    text = stack->as_string();
  } else {
    const json::Value* name = value.is_object() ? value.find("name") : nullptr;
    const json::Value* message = value.is_object() ? value.find("message") : nullptr;
    text = fmt::format("{}: {}", name != nullptr && name->is_string() ? name->as_string() : "Error",
                       message != nullptr && message->is_string() ? message->as_string() : "");
  }
  return cut_chars(text, kThrownErrorChars);
}

std::uint64_t output_budget(std::optional<std::uint64_t> script_tokens, std::uint64_t configured) {
  // The cap applies only to the script's own choice: 80000 becomes 50000, while a configured value
  // passes as it is. A script's 0 counts as a choice and gives a budget of 0.
  return script_tokens ? std::min(*script_tokens, kMaxScriptOutputTokens) : configured;
}

// The input is taken by value so that it lives in the coroutine across its suspensions. Its calls
// pointer must not be null; its store may be.
Task<ScriptResult> assemble_script_result(ScriptResultInput input) {
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  std::vector<agent::ContentPart> content;
  if (!has_image(input.items)) {
    // The check above makes std::get valid here, and output of text alone needs no trip to the
    // blocking pool.
    for (OutputItem& item : input.items) content.emplace_back(agent::TextPart{std::get<OutputText>(item).text});
  } else {
    std::string failure;
    // Named before the co_await: g++ 12 destroys a temporary closure there twice.
    auto make_parts = [items = std::move(input.items), maker = std::move(input.make_output_parts)] {
      return maker(items);
    };
    try {
      content = co_await run_blocking(std::move(make_parts));
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "background task failed";
    }
    if (!failure.empty()) {
      // The failure note stands in for all of the script's output, texts included, because the
      // items were moved into the job.
      content.clear();
      content.emplace_back(agent::TextPart{fmt::format("[The script's output was lost making its images: {}]", failure)});
    }
  }
  std::vector<CallRecord> records = input.calls->records();

  RunOutcome outcome = std::move(input.outcome);
  std::optional<json::Value> value;
  bool completed = false;
  if (auto* finished = std::get_if<run_outcome::Finished>(&outcome)) {
    auto writes = parse_store_writes(finished->writes);
    // The writes are checked against the stored values before anything is saved, and an error from
    // parsing skips both the check and the save.
    if (writes.ok()) writes = check_store_writes(input.stored, std::move(*writes));
    Status saved;
    if (writes.ok() && !writes->empty() && input.store != nullptr) {
      // The closure borrows input and writes, which is valid because both live in this coroutine,
      // which waits for the job.
      saved = co_await run_blocking([&] { return input.store->save(std::move(*writes)); });
    }
    if (!writes.ok() || !saved.ok()) {
      std::string why = writes.ok() ? saved.error().full_text() : writes.error().full_text();
      // The assignment destroys the Finished that `finished` points to, so the pointer must not be
      // used after it. The script ran to its end, but the run now counts as failed and its
      // returned value is dropped.
      outcome = run_outcome::Stopped{"Its store() writes were not saved: " + why};
    } else {
      if (finished->value) {
        // The value joins the content before the budget is applied, so its text may be cut. The
        // parsed copy in `value` stays whole.
        content.emplace_back(agent::TextPart{json_text_or_raw(*finished->value)});
        if (auto parsed = json::parse(*finished->value); parsed.ok()) value = std::move(*parsed);
      }
      completed = true;
    }
  }
  if (!completed) {
    std::string summary = describe_script_tool_calls(records);
    std::string closing = std::holds_alternative<run_outcome::Blocked>(outcome)
                              ? fmt::format("Script stopped: {}\n\n{}", closing_message(outcome), summary)
                              : fmt::format("Script error:\n{}\n\n{}", closing_message(outcome), summary);
    content.emplace_back(agent::TextPart{std::move(closing)});
  }

  std::uint64_t budget_tokens = output_budget(input.max_output_tokens, input.configured_output_tokens);
  // The budget turns tokens into characters at four to one, so 10000 tokens allow 40000
  // characters. The guard stops the product from wrapping round to a small budget.
  std::uint64_t budget = budget_tokens > std::numeric_limits<std::uint64_t>::max() / 4
                             ? std::numeric_limits<std::uint64_t>::max()
                             : budget_tokens * 4;
  std::string joined;
  bool any_text = false;
  for (const agent::ContentPart& part : content) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) {
      // any_text marks that a text part came before, which joined.empty() can't tell: the parts ""
      // and "a" must join to "\na".
      if (any_text) joined += "\n";
      joined += text->text.view();
      any_text = true;
    }
  }
  std::optional<std::string> full_output_path;
  std::size_t count = any_text ? char_count(joined) : 0;
  if (any_text && count > budget) {
    // The cut keeps equal amounts from both ends. With a budget of 10 tokens, 40 characters, a
    // text of 100 keeps the first 20 and last 20; the notice gives (100 + 3) / 4 = 25 original
    // tokens and (60 + 3) / 4 = 15 truncated. Since count exceeds budget here, the subtractions
    // can't go below zero.
    std::size_t head_chars = static_cast<std::size_t>(budget / 2);
    std::size_t tail_chars = static_cast<std::size_t>(budget) - head_chars;
    std::size_t head_end = text::utf8_prefix_length(joined, head_chars);
    std::size_t tail_start = text::utf8_prefix_length(joined, count - tail_chars);
    std::string visible = fmt::format(
        "Warning: truncated output (original token count: {})\nTotal output lines: {}\n\n{}\u2026{} tokens "
        "truncated\u2026{}",
        (count + 3) / 4, line_count(joined), std::string_view(joined).substr(0, head_end),
        (count - budget + 3) / 4, std::string_view(joined).substr(tail_start));
    Result<std::string> saved = fail("background task failed");
    // `joined` may be moved only now, as the visible text above was built from views into it.
    auto write_file = [text = std::move(joined)] { return write_full_output(text); };
    try {
      saved = co_await run_blocking(std::move(write_file));
    } catch (...) {
      saved = fail("background task failed");
    }
    if (saved.ok()) {
      visible += fmt::format("\n\n[Full output: {} (read it with offset/limit)]", *saved);
      full_output_path = *saved;
    } else {
      visible += fmt::format("\n\n[Could not save the full output: {}]", saved.error().full_text());
    }
    // The text parts collapse into one that leads the content, and the other parts follow in their
    // old order. Where an image stood among the texts is lost.
    std::vector<agent::ContentPart> cut;
    cut.emplace_back(agent::TextPart{visible});
    for (agent::ContentPart& part : content) {
      if (!std::holds_alternative<agent::TextPart>(part)) cut.push_back(std::move(part));
    }
    content = std::move(cut);
  }

  const char* status = completed                                           ? "Script completed"
                       : std::holds_alternative<run_outcome::Blocked>(outcome) ? "Script stopped"
                                                                           : "Script failed";
  double seconds = std::chrono::duration<double>(clock.now() - input.started).count();
  // Added after the cut, so the status line neither uses up budget nor gets truncated. The wall
  // time includes the image, store and file work done above.
  content.insert(content.begin(), agent::TextPart{fmt::format("{}\nWall time {:.1f} seconds\nOutput:\n", status, seconds)});

  json::Value details = input.calls->calls_json().get();
  if (full_output_path) details.as_object().set("full_output_path", *full_output_path);
  ScriptResult result;
  result.result.content = std::move(content);
  result.result.details = std::move(details);
  result.result.is_error = !completed;
  // Only a blocked run sets terminate; for other outcomes it keeps its default.
  if (const auto* blocked = std::get_if<run_outcome::Blocked>(&outcome)) result.result.terminate = blocked->terminate;
  result.value = std::move(value);
  co_return result;
}

}  // namespace zelto::codemode
