// Prompt templates: Markdown files a user keeps on disk and expands, with
// arguments, into a prompt.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/harness/front_matter.hpp"

namespace zelto::agent {

struct PromptTemplate {
  std::string name;         // the file stem
  std::string description;  // possibly empty
  std::string content;      // the body of the file
  std::optional<std::string> argument_hint;
  friend bool operator==(const PromptTemplate&, const PromptTemplate&) = default;
};

struct LoadedTemplates {
  std::vector<PromptTemplate> templates;  // in load order; equal names all kept
  std::vector<LoadDiagnostic> diagnostics;
};

inline constexpr std::string_view kCannotList = "cannot list: ";

// Each path in turn: a folder gives its "*.md" files, one level deep, in
// path order; a file ending in ".md" gives itself; anything else nothing.
// Never fails: problems become diagnostics.
LoadedTemplates load_templates(std::span<const std::filesystem::path> paths);

// Appends one template or one diagnostic.
void load_template_file(const std::filesystem::path& path, LoadedTemplates& into);

// substitute_args of the template's content.
std::string expand_template(const PromptTemplate& prompt_template, std::span<const std::string> args);

}  // namespace zelto::agent
