/*
 * Assembles the description of the codemode tool from sections joined by empty lines: the head,
 * the MCP types, host functions, own tools, nested tools and the configured note.
 * codemode_description sorts the tools into own and grouped ones and files each grouped tool under
 * its namespace as a finished text with an estimated cost. choose_declarations then spends the
 * budget on these texts, and nested_tools_section prints the chosen ones and notes where a
 * namespace is incomplete. Sections with nothing to say are left out, but the head is always
 * there.
 */
#include "agent/src/codemode/description.hpp"

#include <algorithm>
#include <optional>

#include "agent/src/codemode/declarations.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::codemode {

// `{max_output_tokens}` is a placeholder that head_text fills with the configured number. The
// quoted key before it does not match, since a quote follows its brace.
const std::string_view kDescriptionHead =
    R"(Run JavaScript that calls other tools. Only what the script outputs or returns reaches you, never the results of the calls it makes. The input is raw JavaScript (not JSON, no code fence), run as an async function body in a QuickJS sandbox: top-level `await` and `return` work. No Node, file system, network, or timers.
- `await tools.<name>({ ...args })` resolves to a string, or an object if the tool's declaration says so, and rejects with an Error on failure. Calls still running when the script ends are cancelled.
- Optional first line: `// @options: {"max_output_tokens": {max_output_tokens}, "timeout_ms": 60000}`

Globals:
- `text(value)`, `image(dataUrlOrImageBlock)`, `console.log(...)`, and top-level `return` add output; `exit()` ends the script.
- `store(key, value)` and `load(key)` keep JSON values for later scripts in this chat.
- `ALL_TOOLS`, `searchTools(query, { limit?, namespace? })`, and `describeTool(name)` find tools that are not listed below. `describeNamespace(name)` gives a namespace's description, its whole instructions, and every tool in it.)";

const std::string_view kMcpTypesIntroduction =
    R"(Shared MCP types. An MCP tool resolves to its whole `CallToolResult`: `structuredContent` when its declaration types it, else `content`, usually one text block of JSON (`JSON.parse(result.content[0].text)`). `isError: true` means it failed.)";

// Defines the names that tool_output_type writes into declarations, so CallToolResult must be
// spelled alike in both. The default of TStructured is what lets a declaration use CallToolResult
// without an argument.
const std::string_view kMcpTypes =
    R"(type Role = "user" | "assistant";
type MetaObject = Record<string, unknown>;
type Annotations = {
  audience?: Role[];
  priority?: number;
  lastModified?: string;
};
type TextResourceContents = {
  uri: string;
  mimeType?: string;
  text: string;
};
type BlobResourceContents = {
  uri: string;
  mimeType?: string;
  blob: string;
};
type TextContent = {
  type: "text";
  text: string;
  annotations?: Annotations;
};
type ImageContent = {
  type: "image";
  data: string;
  mimeType: string;
  annotations?: Annotations;
};
type AudioContent = {
  type: "audio";
  data: string;
  mimeType: string;
  annotations?: Annotations;
};
type ResourceLink = {
  type: "resource_link";
  name: string;
  title?: string;
  uri: string;
  description?: string;
  mimeType?: string;
  size?: number;
};
type EmbeddedResource = {
  type: "resource";
  resource: TextResourceContents | BlobResourceContents;
  annotations?: Annotations;
};
type ContentBlock =
  | TextContent
  | ImageContent
  | AudioContent
  | ResourceLink
  | EmbeddedResource;
type CallToolResult<TStructured = { [key: string]: unknown }> = {
  content: ContentBlock[];
  isError?: boolean;
  structuredContent?: TStructured;
};)";

namespace {

// `text` is the finished block, heading included, and `tokens` is its estimated cost. A hidden
// tool remains an entry but is not offered to the budget, so its namespace is marked as not fully
// listed.
struct DescriptionEntry {
  std::string name;
  std::string text;
  std::uint64_t tokens = 0;
  bool hidden = false;
};

// `info` is empty only for the first group, which holds the tools without a namespace and is
// printed without a heading.
struct DescriptionGroup {
  std::optional<NamespaceInfo> info;
  std::vector<DescriptionEntry> entries;
};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string head_text(std::uint64_t max_output_tokens) {
  constexpr std::string_view marker = "{max_output_tokens}";
  std::string head(kDescriptionHead);
  if (std::size_t at = head.find(marker); at != std::string::npos) {
    head.replace(at, marker.size(), std::to_string(max_output_tokens));
  }
  return head;
}

// Adds a namespace with an empty description for each name that only a tool mentions, so every
// grouped tool later finds its group.
std::vector<NamespaceInfo> sorted_namespaces(const std::vector<NamespaceInfo>& given,
                                             const std::vector<const ToolEntry*>& grouped) {
  std::vector<NamespaceInfo> list = given;
  for (const ToolEntry* entry : grouped) {
    if (!entry->namespace_name) continue;
    bool known = std::any_of(list.begin(), list.end(),
                             [&](const NamespaceInfo& info) { return info.name == *entry->namespace_name; });
    if (!known) list.push_back({*entry->namespace_name, ""});
  }
  // Sorting comes first because std::unique removes only neighbours. The sort is stable, so among
  // given namespaces of the same name the first one, with its description, survives.
  std::stable_sort(list.begin(), list.end(), [](const NamespaceInfo& a, const NamespaceInfo& b) { return a.name < b.name; });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const NamespaceInfo& a, const NamespaceInfo& b) { return a.name == b.name; }),
             list.end());
  return list;
}

DescriptionEntry describe_entry(const ToolEntry& entry) {
  const agent::Tool& tool = *entry.tool;
  std::string name(tool.name());
  std::string identifier = to_js_identifier(name);
  // The original name is added only when the identifier differs from it, as in "### `get_item`
  // (`get-item`)".
  std::string heading = identifier == name ? "### `" + identifier + "`" : "### `" + identifier + "` (`" + name + "`)";
  std::optional<json::Value> output = tool.output_schema();
  std::string declaration = tool_declaration_text(name, tool.description(), tool.parameters(),
                                                   output ? *output : plain_string_schema());
  std::string text = heading + "\n" + std::string(text::trim_unicode(declaration));
  // Measured on the text exactly as it will be printed, heading and fence included, so the budget
  // is charged for the whole block.
  std::uint64_t tokens = estimated_tokens(text);
  return {std::move(name), std::move(text), tokens, entry.kind == ToolKind::hidden};
}

// Each namespace's cheapest declarations first, one per pass in turn, until
// each runs out or meets one that no longer fits.
std::vector<std::string> choose_declarations(const std::vector<DescriptionGroup>& groups, std::uint64_t budget) {
  std::vector<std::vector<const DescriptionEntry*>> queues;
  for (const DescriptionGroup& group : groups) {
    std::vector<const DescriptionEntry*> queue;
    for (const DescriptionEntry& entry : group.entries) {
      if (!entry.hidden) queue.push_back(&entry);
    }
    // Ascending cost is what allows a queue to be dropped at its first misfit: later entries cost
    // at least as much and the budget only shrinks. Equal costs keep the order of the group.
    std::stable_sort(queue.begin(), queue.end(),
                     [](const DescriptionEntry* a, const DescriptionEntry* b) { return a->tokens < b->tokens; });
    // Empty queues are left out, so index 0 is valid in each. From then on an active queue has an
    // entry at its `next` position.
    if (!queue.empty()) queues.push_back(std::move(queue));
  }
  std::vector<std::size_t> next(queues.size(), 0);
  std::vector<bool> active(queues.size(), true);
  std::vector<std::string> chosen;
  bool any_active = !queues.empty();
  // With a budget of 100 and costs A: 20, 50 and B: 40, 60, the first pass takes 20 and 40. The
  // second finds 40 left, which fits neither 50 nor 60, and both queues stop. An entry that costs
  // exactly what is left still fits.
  while (any_active) {
    any_active = false;
    for (std::size_t g = 0; g < queues.size(); ++g) {
      if (!active[g]) continue;
      const DescriptionEntry* entry = queues[g][next[g]];
      if (entry->tokens <= budget) {
        budget -= entry->tokens;
        chosen.push_back(entry->name);
        ++next[g];
        active[g] = next[g] < queues[g].size();
      } else {
        active[g] = false;
      }
      any_active = any_active || active[g];
    }
  }
  return chosen;
}

// Plain names become `declare function` lines. Dotted names are split at the first dot and
// gathered into one `declare const` per prefix, so `kv.get` and `kv.set` share a `kv` block. These
// blocks follow the plain functions, in the order their prefixes first appear.
std::string host_functions_section(const std::vector<std::shared_ptr<const HostFunction>>& functions) {
  std::vector<std::string> declarations;
  std::vector<std::pair<std::string, std::vector<std::string>>> namespaces;
  for (const auto& function : functions) {
    std::string_view name = function->name();
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
      declarations.push_back(doc_comment_text(function->description(), "") + "declare function " + std::string(name) +
                             std::string(function->signature()) + ";");
      continue;
    }
    std::string space(name.substr(0, dot));
    // doc_comment_text ends with a line break, or is empty for a blank description, so the member
    // can follow it directly at the same two-space indent.
    std::string line = doc_comment_text(function->description(), "  ") + "  " + std::string(name.substr(dot + 1)) +
                       std::string(function->signature()) + ";";
    auto found = std::find_if(namespaces.begin(), namespaces.end(), [&](const auto& n) { return n.first == space; });
    if (found == namespaces.end()) {
      namespaces.push_back({space, {std::move(line)}});
    } else {
      found->second.push_back(std::move(line));
    }
  }
  for (const auto& [space, lines] : namespaces) {
    declarations.push_back("declare const " + space + ": {\n" + joined(lines, "\n") + "\n};");
  }
  return "Host functions:\n```ts\n" + joined(declarations, "\n\n") + "\n```";
}

// These tools are listed by name only, without declarations. A tool with an output schema gets a
// note on its result. The closing words about "the others" appear only when some tools have a
// schema and some do not.
std::string own_tools_section(const std::vector<const ToolEntry*>& own) {
  std::vector<std::string> names;
  std::vector<std::string> notes;
  bool some_plain = false;
  for (const ToolEntry* entry : own) {
    names.push_back("`" + std::string(entry->tool->name()) + "`");
    if (std::optional<json::Value> output = entry->tool->output_schema()) {
      notes.push_back("`" + std::string(entry->tool->name()) + "` resolves to `" + output_type_summary(*output) + "`");
    } else {
      some_plain = true;
    }
  }
  if (notes.empty()) {
    return "Your own tools " + joined(names, ", ") +
           " are callable here too, with the same arguments, and resolve to their text output.";
  }
  return "Your own tools " + joined(names, ", ") + " are callable here too, with the same arguments. " +
         joined(notes, "; ") + (some_plain ? "; the others resolve to their text output" : "") + ".";
}

std::string nested_tools_section(const std::vector<DescriptionGroup>& groups, const std::vector<std::string>& chosen) {
  std::vector<std::string> blocks = {"Nested tools:"};
  for (const DescriptionGroup& group : groups) {
    std::vector<const DescriptionEntry*> shown;
    for (const DescriptionEntry& entry : group.entries) {
      // Selection is by name, and the group is walked in its own order, so the order in which the
      // budget picked the entries does not show in the output.
      if (std::find(chosen.begin(), chosen.end(), entry.name) != chosen.end()) shown.push_back(&entry);
    }
    // A namespace keeps its heading even if none of its tools is printed. No entries at all means
    // its tools are not known yet; entries left out, whether hidden or over budget, give one of
    // the other two notes.
    if (group.info) {
      std::string note;
      if (group.entries.empty()) {
        note = " (tools not known yet; describeNamespace() lists them)";
      } else if (shown.empty()) {
        note = " (tools not listed)";
      } else if (shown.size() < group.entries.size()) {
        note = " (some tools not listed)";
      }
      std::string heading = "## " + group.info->name + note;
      std::string_view description = text::trim_unicode(group.info->description);
      if (!description.empty()) heading += "\n" + std::string(description);
      blocks.push_back(std::move(heading));
    }
    for (const DescriptionEntry* entry : shown) blocks.push_back(entry->text);
  }
  return joined(blocks, "\n\n");
}

}  // namespace

// Counts four bytes as one token, rounded up: 9 bytes give 3, and an empty text gives 0.
std::uint64_t estimated_tokens(std::string_view text) { return (text.size() + 3) / 4; }

std::string codemode_description(const std::vector<ToolEntry>& tools, const std::vector<NamespaceInfo>& namespaces,
                                 const std::vector<std::shared_ptr<const HostFunction>>& functions,
                                 const CodemodeConfig& config) {
  std::vector<std::string> sections = {head_text(config.max_output_tokens)};

  std::vector<const ToolEntry*> own;
  std::vector<const ToolEntry*> grouped;
  for (const ToolEntry& entry : tools) {
    // The codemode tool does not list itself, whatever its kind.
    if (entry.tool->name() == "codemode") continue;
    (entry.kind == ToolKind::own ? own : grouped).push_back(&entry);
  }

  // Group 0 takes the tools without a namespace; the named groups follow it in sorted order.
  std::vector<DescriptionGroup> groups(1);
  for (NamespaceInfo& info : sorted_namespaces(namespaces, grouped)) groups.push_back({std::move(info), {}});
  bool mcp_results = false;
  for (const ToolEntry* entry : grouped) {
    if (std::optional<json::Value> output = entry->tool->output_schema()) {
      // Every grouped tool counts here, hidden and unlisted ones too, so the shared types may
      // appear although no printed declaration uses them.
      mcp_results = mcp_results || call_tool_result_part(*output).has_value();
    }
    auto group = groups.begin();
    if (entry->namespace_name) {
      // The search skips group 0, whose empty `info` must not be dereferenced. It needs no check
      // for a miss, because sorted_namespaces has added the namespace of each grouped tool.
      group = std::find_if(groups.begin() + 1, groups.end(),
                           [&](const DescriptionGroup& g) { return g.info->name == *entry->namespace_name; });
    }
    group->entries.push_back(describe_entry(*entry));
  }
  // The budget covers only these nested declarations; the other sections are not charged against
  // it.
  std::vector<std::string> chosen = choose_declarations(groups, config.declaration_budget);

  if (config.plugin_servers || mcp_results) {
    sections.push_back(std::string(kMcpTypesIntroduction) + "\n```ts\n" + std::string(kMcpTypes) + "\n```");
  }
  if (!functions.empty()) sections.push_back(host_functions_section(functions));
  if (!own.empty()) sections.push_back(own_tools_section(own));
  // Given namespaces are enough for this section, so one whose tools are not known yet is still
  // announced.
  if (!grouped.empty() || !namespaces.empty()) sections.push_back(nested_tools_section(groups, chosen));
  if (config.note) {
    std::string_view note = text::trim_unicode(*config.note);
    if (!note.empty()) sections.emplace_back(note);
  }
  return joined(sections, "\n\n");
}

}  // namespace zelto::codemode
