// The read tool: shows the model a file, a text file as lines paged by
// offset and limit and cut to 2000 lines or 50 KB, an image file as an
// attachment made acceptable by the image intake.
#pragma once

#include <cstdint>

#include <string>
#include <string_view>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/folder_tool.hpp"

namespace zelto::tools {

inline constexpr std::string_view kReadDescription =
    "Read the contents of a file. Supports text files and images (jpg, png, gif, webp, bmp, tiff). Images are sent "
    "as attachments, scaled down to fit 2000x2000 pixels. For text files, output is truncated to 2000 lines or 50KB "
    "(whichever is hit first). Use offset/limit for large files. When you need the full file, continue with offset "
    "until complete.";

// A read looks at no more of a text file than this, so a huge, sparse or
// growing file costs bounded time; what lies past it is neither shown nor
// counted, and the result says so.
inline constexpr std::uint64_t kMaxReadScanBytes = 256ull << 20;
inline constexpr std::string_view kReadScanStoppedNote =
    "\n\n[Reading stopped after the first 256MB of this file; lines past it are not shown or counted. "
    "Use bash to read further.]";
// Filled with the offset and the lines in the first 256MB.
inline constexpr std::string_view kBeyondReadScanText =
    "Offset {} is beyond the first 256MB of the file ({} lines), where reading stops. Use bash to read further.";

class ReadTool final : public FolderTool {
 public:
  // `option` is the tool set's option flag, kept but not used by read.
  explicit ReadTool(std::filesystem::path working_dir, bool option = false, SharedRefusedPaths refused = nullptr)
      : FolderTool(std::move(working_dir), option, std::move(refused)) {}

  std::string_view name() const override { return "read"; }
  std::string_view description() const override { return kReadDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;
};

// The command a model is pointed to for a line too long to show: "sed -n
// '{line}p' {path} | head -c 51200", the path as written, single-quoted
// when it holds anything but [A-Za-z0-9_@%+=:,./-] (a leading "~/" stays
// outside the quotes so the shell still expands it).
std::string long_line_command(std::uint64_t line, std::string_view path);

}  // namespace zelto::tools
