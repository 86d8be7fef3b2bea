// One list of credential places serves the file tools, local review's
// checks, the confinement of what they pass and docs/security.md: each
// place the document names is in the list and each place of the list is
// refused or hidden by all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "agent/src/files/credential_folders.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/src/bots/local_review/confinement_policy.hpp"
#include "runner/src/bots/local_review/read_only_command.hpp"
#include "runner/src/state/secrets/runner_secret_files.hpp"

namespace zelto::local_review {
namespace {

namespace fs = std::filesystem;

// The `~/…` names of the document's one list of credential places: the
// backquoted names after "the user's credential places (" up to ")".
std::set<std::string> documented_places() {
  std::ifstream in(testing::source_path("docs/security.md"));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string opening = "the user's credential places (";
  const std::size_t start = text.find(opening);
  EXPECT_NE(start, std::string::npos) << "docs/security.md names no credential places";
  std::set<std::string> places;
  if (start == std::string::npos) return places;
  const std::size_t end = text.find(')', start + opening.size());
  for (std::size_t at = text.find("`~/", start); at != std::string::npos && at < end;
       at = text.find("`~/", at + 1)) {
    const std::size_t close = text.find('`', at + 1);
    places.insert(text.substr(at + 3, close - at - 3));
  }
  return places;
}

TEST(CredentialPlaces, TheDocumentNamesTheListTheToolsAndTheConfinementUse) {
  const std::set<std::string> listed(tools::credential_places_in_home.begin(), tools::credential_places_in_home.end());
  EXPECT_EQ(documented_places(), listed);

  // Some places there as folders, some as files, most missing: each is
  // hidden as what it is, or kept unreadable should it appear.
  testing::TempFolder home;
  home.write(".ssh/id_rsa", "k");
  home.write(".cargo/credentials.toml", "k");
  home.write(".local/share/keyrings/login.keyring", "k");
  home.write(".netrc", "k");
  ConfinedPlaces places;
  places.home = home.path();
  const tools::CommandConfinement confinement = read_only_confinement(places);
  const fs::path real_home = fs::canonical(home.path());
  for (std::string_view place : tools::credential_places_in_home) {
    const std::string path = (real_home / place).string();
    const bool folder = fs::is_directory(real_home / place);
    const auto& named = folder ? confinement.hidden_folders : confinement.hidden_files;
    EXPECT_NE(std::find(named.begin(), named.end(), path), named.end()) << place;
    // What local review passes as read-only never names it either.
    ReadOnlyPlaces read_only;
    read_only.home = home.path();
    read_only.working_folder = home.path();
    EXPECT_FALSE(is_read_only_command("cat ~/" + std::string(place), read_only)) << place;
  }
  // The file tools refuse each, there or not.
  const tools::RefusedPaths refused({}, tools::RefusedPlaces{.credential_places = tools::credential_places(home.path())});
  for (std::string_view place : tools::credential_places_in_home)
    EXPECT_FALSE(refused.check(home.path() / place / "x", "x").ok()) << place;
}

}  // namespace
}  // namespace zelto::local_review
