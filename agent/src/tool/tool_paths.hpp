// How tools read the paths and command names they are given.
#pragma once

#include <filesystem>
#include <string_view>

namespace zelto::agent {

// A tool with an empty working folder refuses to run rather than resolve
// against the process's own current folder.
inline constexpr std::string_view kNoWorkingFolder = "No working folder: this tool cannot run without one";

// The path a tool argument names: trimmed of Unicode white space; "~" and
// "~/…" expand to $HOME (taken as bytes; the working folder when HOME is
// unset), a tilde followed by anything else stays literal; a relative
// result is joined to `working_dir`. Never fails and touches no file.
//
// This is no containment check: the result may lie anywhere, so nothing
// that must confine paths may rely on it.
std::filesystem::path resolve_tool_path(std::string_view path, const std::filesystem::path& working_dir);

// Whether `extension` is ".com", ".exe", ".bat" or ".cmd", ASCII letters
// compared without case (".EXE" yes; "exe", ".exe " and ".ps1" no).
bool is_executable_extension(std::string_view extension);

}  // namespace zelto::agent
