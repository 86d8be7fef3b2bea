/*
 * Carries out an edit call as two pieces of file work, a read and a write, with the replacements
 * made in memory between them. The arguments are first reduced to a flat list of edits. The file
 * is then opened, checked and read, stripped of its byte-order mark and brought to one line-ending
 * form. The edits are applied to that form, and the mark and ending style are put back before the
 * file is replaced. A failure before the write leaves the file as it was.
 */
#include "agent/src/tools/edit_tool.hpp"

#include <fmt/format.h>

#include "base/src/json/parse.hpp"
#include "agent/src/tool/tool_paths.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/src/tools/file_replace.hpp"
#include "agent/src/tools/file_tool_support.hpp"
#include "agent/src/files/regular_file.hpp"
#include "agent/src/tools/required_arguments.hpp"

namespace zelto::tools {
namespace {

constexpr std::string_view kNoEdits = "Edit tool input is invalid. edits must contain at least one replacement.";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The member `name`, else `alias`, when it is a string. A present member
// that is not a string hides its alias.
const std::string* string_member(const json::Object& object, std::string_view name, std::string_view alias) {
  const json::Value* value = object.find(name);
  if (value == nullptr) value = object.find(alias);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

void add_candidate(const json::Value& candidate, std::vector<EditSpec>& edits) {
  if (auto edit = parse_edit_spec(candidate)) edits.push_back(std::move(*edit));
}

}  // namespace

std::optional<EditSpec> parse_edit_spec(const json::Value& candidate) {
  if (!candidate.is_object()) return std::nullopt;
  const json::Object& object = candidate.as_object();
  const std::string* old_text = string_member(object, "oldText", "old_text");
  const std::string* new_text = string_member(object, "newText", "new_text");
  // Empty strings pass: an old text "a" with a new text "" is an edit. Only a missing or
  // non-string member drops the candidate.
  if (old_text == nullptr || new_text == nullptr) return std::nullopt;
  return EditSpec{*old_text, *new_text};
}

std::vector<EditSpec> gather_edits(const json::Value& arguments) {
  std::vector<EditSpec> edits;
  if (const json::Value* listed = arguments.find("edits")) {
    if (listed->is_array()) {
      for (const json::Value& element : listed->as_array()) add_candidate(element, edits);
    } else if (listed->is_string()) {
      // Text that does not parse adds nothing and raises no error here; execute answers with
      // kNoEdits if no other candidate gives an edit.
      if (auto parsed = json::parse(listed->as_string())) {
        if (parsed->is_array()) {
          for (const json::Value& element : parsed->as_array()) add_candidate(element, edits);
        } else {
          add_candidate(*parsed, edits);
        }
      }
    } else {
      add_candidate(*listed, edits);
    }
  }
  // An old and new text placed beside `path` count as one more edit, after the listed ones: two in
  // `edits` and one here give three.
  add_candidate(arguments, edits);
  return edits;
}

// The schema names only the main form; the snake_case members, the JSON text and the top-level
// pair that gather_edits also takes are not announced.
json::Value EditTool::parameters() const {
  json::Object old_text{{"type", "string"},
                        {"description",
                         "Exact text for one targeted replacement. It must be unique in the original file and must "
                         "not overlap with any other edits[].oldText in the same call."}};
  json::Object new_text{{"type", "string"}, {"description", "Replacement text for this targeted edit."}};
  json::Object item{{"type", "object"},
                    {"properties", json::Object{{"oldText", std::move(old_text)}, {"newText", std::move(new_text)}}},
                    {"required", json::Array{"oldText", "newText"}}};
  json::Object edits{{"type", "array"},
                     {"description",
                      "One or more targeted replacements. Each edit is matched against the original file, not "
                      "incrementally. Do not include overlapping or nested edits. If two changes touch the same block "
                      "or nearby lines, merge them into one edit instead."},
                     {"items", std::move(item)}};
  json::Object path{{"type", "string"}, {"description", "Path to the file to edit (relative or absolute)"}};
  return json::Object{{"type", "object"},
                      {"properties", json::Object{{"path", std::move(path)}, {"edits", std::move(edits)}}},
                      {"required", json::Array{"path", "edits"}}};
}

Task<agent::ToolOutput> EditTool::execute(std::string call_id, json::Value arguments, CancellationToken cancel,
                                          agent::OnToolUpdate) const {
  if (working_dir_.empty()) co_return fail(std::string(agent::kNoWorkingFolder));
  const json::Value* path_argument = arguments.find("path");
  if (path_argument == nullptr || !path_argument->is_string()) co_return fail(std::string(kPathRequired));
  const std::string& path = path_argument->as_string();
  const std::vector<EditSpec> edits = gather_edits(arguments);
  if (edits.empty()) co_return fail(std::string(kNoEdits));
  const std::filesystem::path resolved = agent::resolve_tool_path(path, working_dir_);
  ZELTO_CO_TRY_STATUS(co_await check_refused_path(refused_, resolved, path, FileAccess::write));

  // What was opened is checked, not the path: the file read is the one
  // allowed, and the write checks its target again.
  bool refused = false;
  // `path` and `refused` are references into this coroutine's frame, so the work must be over
  // before the frame goes; `resolved` and the rules are copies.
  auto reading = [resolved, &path, &refused, rules = refused_]() -> Result<std::string> {
    auto fd = open_regular_file(resolved);
    if (!fd) return std::move(fd).error();
    // Write access is asked for already at the read, so a refused file ends the call before its
    // text is read or matched.
    if (auto allowed = refused_or_none(rules).check_opened(fd->get(), path, FileAccess::write); !allowed) {
      refused = true;
      return std::move(allowed).error();
    }
    std::string bytes;
    ZELTO_TRY_STATUS(read_to_end(fd->get(), bytes));
    return bytes;
  };
  Result<std::string> file = co_await run_file_work(std::move(reading));
  // A refusal goes out with its own message; other read errors are wrapped with the path as the
  // caller wrote it.
  if (!file && refused) co_return std::move(file).error();
  if (!file) co_return fail(fmt::format("Could not edit file: {}. {}.", path, file.error().message()));
  // The token is looked at only here, so a call cancelled during the read changes nothing, while
  // one cancelled later still writes.
  if (cancel.is_cancelled()) co_return fail(std::string(kOperationAborted));

  std::string_view text = *file;
  const bool has_mark = text.starts_with(kByteOrderMark);
  if (has_mark) text.remove_prefix(kByteOrderMark.size());
  // Taken before normalising, which removes the carriage returns this looks for.
  const LineEnding ending = detect_line_ending(text);
  // Most files hold no carriage return: they are their own normal form.
  std::string normalised;
  if (text.find('\r') != std::string_view::npos) {
    normalised = normalize_line_endings(text);
    text = normalised;
  }
  // One failing edit ends the call with nothing written, since the changed text exists only in
  // memory so far.
  auto applied = apply_edits(text, edits, path);
  if (!applied) co_return std::move(applied).error();
  // `text` points into one of these two buffers and must not be used from here on.
  file = Result<std::string>(std::string());  // the old text is no longer needed
  normalised = std::string();
  // `applied->text` may be moved from after this; only `first_changed_line` is read later.
  std::string written = ending == LineEnding::crlf ? to_crlf(applied->text) : std::move(applied->text);
  if (has_mark) written.insert(0, kByteOrderMark);

  auto writing = [resolved, &written, &path, &call_id, rules = refused_] {
    return replace_file_contents(resolved, written, refused_or_none(rules), path, call_id);
  };
  const Status saved = co_await run_file_work(std::move(writing));
  if (!saved) co_return fail(fmt::format("Could not write {}: {}", path, saved.error().message()));

  // Counts the gathered edits, including one taken from the top level of the arguments.
  const std::uint64_t blocks = edits.size();
  agent::ToolResult result =
      agent::tool_result_from_string(fmt::format("Successfully replaced {} block(s) in {}.", blocks, path));
  json::Object details;
  details.set("blocks", blocks);
  details.set("first_changed_line", applied->first_changed_line);
  details.set("summary", fmt::format("Edited {}", path));
  result.details = json::Value(std::move(details));
  co_return result;
}

}  // namespace zelto::tools
