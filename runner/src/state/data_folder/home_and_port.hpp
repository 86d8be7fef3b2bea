// Where the data folder lies and which port the local API listens on:
// resolved once at start from the command line, the environment and the
// user's profile folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::data_folder {

inline constexpr std::uint16_t default_port = 4862;
// The data folder's name inside the profile folder.
inline constexpr std::string_view default_folder_name = ".zelto";
inline constexpr const char* home_variable = "ZELTO_HOME";
inline constexpr const char* port_variable = "ZELTO_PORT";

struct HomeAndPort {
  std::filesystem::path home;
  std::uint16_t port = default_port;

  friend bool operator==(const HomeAndPort&, const HomeAndPort&) = default;
};

// What the choice reads, first that applies wins.
struct HomeAndPortSources {
  std::optional<std::filesystem::path> home_option;  // --home
  std::optional<std::uint16_t> port_option;          // --port
  std::optional<std::string> home_variable;          // ZELTO_HOME's raw bytes, when set
  std::optional<std::string> port_variable;          // ZELTO_PORT's raw bytes, when set
  // Asked only when neither --home nor ZELTO_HOME names the folder.
  std::function<std::optional<std::filesystem::path>()> profile_folder;
};

// The folder: --home as given; else ZELTO_HOME as given, not trimmed (an
// empty value is the empty path, the current folder); else the profile
// folder joined with ".zelto"; else "./.zelto". The port: --port; else
// ZELTO_PORT when it is a port number (parse_port_text); else 4862.
HomeAndPort choose_home_and_port(const HomeAndPortSources& sources);

// A decimal 16-bit number: an optional leading "+", then only digits, 0 to
// 65535; none for anything else (blanks, a sign alone, invalid UTF-8).
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// choose_home_and_port over this process's environment and profile folder.
HomeAndPort resolve_home_and_port(const std::optional<std::filesystem::path>& home_option,
                                  std::optional<std::uint16_t> port_option);

}  // namespace zelto::data_folder
