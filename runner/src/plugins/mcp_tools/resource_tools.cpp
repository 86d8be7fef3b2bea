/*
 * Turns the arguments of the resource tools into one client request and shapes the answer.
 * Listings are filtered and trimmed straight after the request, while a read result is returned
 * raw and rendered in a separate, blocking step, because that step decodes data and writes files.
 * Rendering builds two views side by side: parts for the model, with text held to a budget, and a
 * JSON summary that carries full texts, image data or the paths of saved files.
 */
#include "runner/src/plugins/mcp_tools/resource_tools.hpp"

#include <fmt/format.h>

#include <array>

#include "base/src/base/base64.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/mcp_tools/resource_files.hpp"
#include "runner/src/plugins/mcp_tools/result_rendering.hpp"

namespace zelto::mcp_tools {

namespace {

constexpr std::array<std::string_view, 7> kEntryKeys = {"uri",         "uriTemplate", "name", "title",
                                                        "description", "mimeType",    "size"};

// A missing member and one of another type look the same to callers: both give null. The pointer
// refers into the value passed in and lives no longer than it does.
const json::Value* text_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? member : nullptr;
}

// A key the entry lacks stays absent instead of becoming null, and a kept value is copied whatever
// its type.
json::Value kept_entry(const json::Value& entry) {
  json::Object kept;
  for (std::string_view key : kEntryKeys) {
    if (const json::Value* value = entry.find(key)) kept.set(std::string(key), *value);
  }
  return json::Value(std::move(kept));
}

json::Value summary_entry(std::string_view uri, std::string_view mime, std::string_view key, std::string value) {
  return json::Value(json::Object{{"uri", json::Value(uri)},
                                  {"mimeType", json::Value(mime)},
                                  {std::string(key), json::Value(std::move(value))}});
}

}  // namespace

std::optional<std::string> resource_cursor(const json::Value& arguments) {
  if (const json::Value* cursor = text_member(arguments, "cursor")) return cursor->as_string();
  return std::nullopt;
}

std::optional<std::string> resource_uri(const json::Value& arguments) {
  const json::Value* uri = text_member(arguments, "uri");
  // Trimming only decides whether the uri is blank; the text is returned with its white space, as
  // the server may have named it so.
  if (uri == nullptr || text::trim_unicode(uri->as_string()).empty()) return std::nullopt;
  return uri->as_string();
}

bool is_app_resource(const json::Value& entry) {
  if (const json::Value* uri = text_member(entry, "uri"); uri != nullptr && uri->as_string().starts_with("ui://")) {
    return true;
  }
  // An entry that has a uriTemplate but no uri can only be recognised here, since the test above
  // reads uri alone.
  const json::Value* mime = text_member(entry, "mimeType");
  return mime != nullptr && mime->as_string().find("profile=mcp-app") != std::string::npos;
}

json::Value resource_listing(const json::Value& result, std::string_view key) {
  json::Array entries;
  if (const json::Value* listed = result.find(key); listed != nullptr && listed->is_array()) {
    for (const json::Value& entry : listed->as_array()) {
      if (!is_app_resource(entry)) entries.push_back(kept_entry(entry));
    }
  }
  json::Object listing;
  // The key is set even when the server's list is missing or not an array, so a reader finds an
  // empty array there.
  listing.set(std::string(key), json::Value(std::move(entries)));
  // An empty cursor is dropped, so the key is present only when there is a value to ask for the
  // next page with.
  if (const json::Value* next = text_member(result, "nextCursor"); next != nullptr && !next->as_string().empty()) {
    listing.set("nextCursor", *next);
  }
  return json::Value(std::move(listing));
}

Task<mcp::McpResult<json::Value>> run_resource_tool(McpToolKind kind, const mcp::ServerConnection& connection,
                                               const json::Value& arguments, std::optional<std::string> cursor) {
  // The connection and the arguments are held by reference across suspension: the caller keeps
  // both alive until the task ends, and the client must not be null.
  mcp::McpClient& client = *connection.client;
  switch (kind) {
    case McpToolKind::list_resources: {
      auto listed = co_await client.list_resources(std::move(cursor));
      if (!listed) co_return std::move(listed).error();
      co_return resource_listing(*listed, "resources");
    }
    case McpToolKind::list_resource_templates: {
      auto listed = co_await client.list_resource_templates(std::move(cursor));
      if (!listed) co_return std::move(listed).error();
      co_return resource_listing(*listed, "resourceTemplates");
    }
    // Both leave the switch for the read below, so a server_tool passed by mistake would be
    // handled as a read.
    case McpToolKind::read_resource:
    case McpToolKind::server_tool:
      break;
  }
  std::optional<std::string> uri = resource_uri(arguments);
  if (!uri) co_return mcp::protocol_error(std::string(read_needs_uri_text));
  co_return co_await client.read_resource(std::move(*uri));
}

RenderedRead render_resource_contents(const json::Value& result, const std::filesystem::path& folder) {
  RenderedRead read;
  json::Array summary;
  // Shared by all items, so a long first text leaves less room for the later ones and for their
  // notes.
  std::size_t used = 0;
  const json::Value* contents = result.find("contents");
  // Stands in for contents that are missing or not an array; the loop then runs zero times and the
  // read ends as the empty text.
  const json::Array no_items;
  for (const json::Value& item : contents != nullptr && contents->is_array() ? contents->as_array() : no_items) {
    const json::Value* uri_member = text_member(item, "uri");
    const std::string uri = uri_member != nullptr ? uri_member->as_string() : std::string();
    const json::Value* mime_member = text_member(item, "mimeType");
    const std::string mime = mime_member != nullptr ? mime_member->as_string() : std::string(default_resource_mime);
    // Text wins when an item has both text and blob. The part may be truncated by the budget, but
    // the summary gets the whole text.
    if (const json::Value* text = text_member(item, "text")) {
      push_text_part(read.parts, used, text->as_string());
      summary.push_back(summary_entry(uri, mime, "text", text->as_string()));
      continue;
    }
    const json::Value* blob = text_member(item, "blob");
    // An item with neither text nor blob leaves no trace in the parts or in the summary.
    if (blob == nullptr) continue;
    // An image that does not decode is not given up: it falls through and is saved as a file like
    // other binary data.
    if (mime.size() >= 6 && mime.starts_with("image/")) {
      auto image = image_parts_from_base64(blob->as_string());
      if (image.ok()) {
        for (agent::ContentPart& part : *image) read.parts.push_back(std::move(part));
        summary.push_back(summary_entry(uri, mime, "blob", blob->as_string()));
        continue;
      }
    }
    // White space around the blob is dropped before the strict decode, and offsets in a refusal
    // count from the trimmed start.
    const std::string_view trimmed = text::trim_unicode(blob->as_string());
    std::string reason;
    if (auto bytes = decode_base64(trimmed, Base64::standard)) {
      auto saved = save_resource_file(folder, uri, *bytes);
      if (saved.ok()) {
        push_text_part(read.parts, used,
                       fmt::format("[{}: {}, {} bytes, saved to {}]", uri, mime, bytes->size(), saved->string()));
        // The summary names the file and not its bytes, so a script has to read the path to get
        // the contents.
        summary.push_back(summary_entry(uri, mime, "path", saved->string()));
        continue;
      }
      reason = saved.error().full_text();
    } else {
      reason = fmt::format("its base64 does not read: {}", base64_refusal(trimmed));
    }
    // Reached when decoding or saving failed. The item gets a note among the parts but no summary
    // entry, so the summary can be shorter than the server's list.
    push_text_part(read.parts, used, fmt::format("[{}: {}, which could not be saved: {}]", uri, mime, reason));
  }
  if (read.parts.empty()) push_text_part(read.parts, used, empty_read_text);
  read.summary = json::Value(json::Object{{"contents", json::Value(std::move(summary))}});
  return read;
}

}  // namespace zelto::mcp_tools
