/*
 * Turns Markdown files into prompt templates and fills in their arguments. Folders are listed and
 * sorted first, then every chosen file goes through load_template_file, which adds its template or
 * diagnostic to the one result passed along. Front matter supplies the description and hint, while
 * the file name supplies the template's name.
 */
#include "agent/src/harness/prompt_templates.hpp"

#include <algorithm>
#include <system_error>

#include "agent/src/harness/command_args.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/files/regular_file.hpp"

namespace zelto::agent {
namespace {

// The fallback description is cut to this many characters, then "...".
constexpr std::size_t kDescriptionLineChars = 60;

// Takes the first line that is not blank. For "\n  \nHello" the lines at 0 and 1 trim to nothing
// and the one at 4 gives "Hello". The last line sets `at` past the size, which ends the loop when
// all lines are blank.
std::string first_line_description(std::string_view body) {
  std::size_t at = 0;
  while (at <= body.size()) {
    std::size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = text::trim_unicode(body.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    std::string description = text::truncate_chars(line, kDescriptionLineChars);
    // Fewer bytes than the line means it was cut, so a line of exactly 60 characters gets no dots.
    if (description.size() < line.size()) description += "...";
    return description;
  }
  return {};
}

bool has_md_extension(const std::filesystem::path& path) { return path.extension().native() == ".md"; }

void load_folder(const std::filesystem::path& folder, LoadedTemplates& into) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    into.diagnostics.push_back({folder, std::string(kCannotList) + error.message()});
    return;
  }
  std::vector<std::filesystem::path> taken;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    // Links are followed here, so a link to a regular file counts; an entry whose type cannot be
    // determined is passed over.
    if (!entries->is_regular_file(kind_error) || kind_error) continue;
    if (has_md_extension(entries->path())) taken.push_back(entries->path());
  }
  // Directory iteration has no specified order, so sorting is what keeps the load order stable
  // between runs.
  std::sort(taken.begin(), taken.end());
  for (const std::filesystem::path& path : taken) load_template_file(path, into);
}

}  // namespace

LoadedTemplates load_templates(std::span<const std::filesystem::path> paths) {
  LoadedTemplates loaded;
  for (const std::filesystem::path& path : paths) {
    std::error_code error;
    // The folder test comes first, so a folder named "notes.md" is listed rather than read. A path
    // that does not exist adds no diagnostic.
    if (std::filesystem::is_directory(path, error)) {
      load_folder(path, loaded);
    } else if (has_md_extension(path) && std::filesystem::exists(path, error)) {
      load_template_file(path, loaded);
    }
  }
  return loaded;
}

void load_template_file(const std::filesystem::path& path, LoadedTemplates& into) {
  Result<std::string> text = read_markdown_file(path);
  if (!text) {
    into.diagnostics.push_back(cannot_read(path, text.error()));
    return;
  }
  FrontMatter front_matter = parse_front_matter(*text);
  PromptTemplate loaded;
  const std::string_view description = trimmed_field(front_matter, "description");
  // The fallback reads the body, so this must come before the body is moved into the template.
  loaded.description = description.empty() ? first_line_description(front_matter.body) : std::string(description);
  loaded.name = tools::display_path(path.stem());
  // Trimming only decides whether there is a hint; the stored value is the field itself,
  // untrimmed.
  if (const std::string_view hint = trimmed_field(front_matter, "argument-hint"); !hint.empty()) {
    loaded.argument_hint = front_matter.fields.find("argument-hint")->second;
  }
  loaded.content = std::move(front_matter.body);
  into.templates.push_back(std::move(loaded));
}

std::string expand_template(const PromptTemplate& prompt_template, std::span<const std::string> args) {
  return substitute_args(prompt_template.content, args);
}

}  // namespace zelto::agent
