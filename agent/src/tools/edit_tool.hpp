// The edit tool: changes one file by exact-text replacements, each old text
// unique in the file as it was and no two overlapping, keeping the file's
// line-ending style and byte-order mark.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/refused_paths.hpp"
#include "agent/src/tools/text_edits.hpp"

namespace zelto::tools {

inline constexpr std::string_view kEditDescription =
    "Edit a single file using exact text replacement. Every edits[].oldText must match a unique, non-overlapping "
    "region of the original file. If two changes affect the same block or nearby lines, merge them into one edit "
    "instead of emitting overlapping edits. Do not include large unchanged regions just to connect distant changes.";

class EditTool final : public agent::Tool {
 public:
  explicit EditTool(std::string working_dir, SharedRefusedPaths refused = nullptr)
      : working_dir_(std::move(working_dir)), refused_(std::move(refused)) {}

  std::string_view name() const override { return "edit"; }
  std::string_view description() const override { return kEditDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;

  const std::string& working_dir() const { return working_dir_; }

 private:
  std::string working_dir_;
  SharedRefusedPaths refused_;
};

// An edit from one candidate value: an object whose old text ("oldText",
// else "old_text") and new text ("newText", else "new_text") are strings. A
// member that is present but not a string is not replaced by its alias.
std::optional<EditSpec> parse_edit_spec(const json::Value& candidate);

// The edits of a call, in order: from `edits` (an array's elements; a JSON
// text holding an array, its elements, or any other value it holds; any
// other value itself), then the arguments object itself. Candidates that
// are no edit are dropped.
std::vector<EditSpec> gather_edits(const json::Value& arguments);

}  // namespace zelto::tools
