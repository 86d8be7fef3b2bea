// docs/local-api.md, the reference client authors build on, names every
// method of the dispatcher and every event of the event writer, and nothing
// else, so that the document and the program cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/tests/support/test_paths.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/records/roster/api_event.hpp"

namespace zelto::local_api {
namespace {

// The names of the document's "#### `name`" headings, by the "## " section
// they stand in.
struct DocumentNames {
  std::set<std::string> methods;
  std::set<std::string> events;
  std::set<std::string> sap_methods;
};

DocumentNames read_document_names() {
  std::ifstream in(testing::source_path("docs/local-api.md"));
  EXPECT_TRUE(in.good()) << "docs/local-api.md";
  DocumentNames names;
  std::string section;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) section = line.substr(3);
    if (!line.starts_with("#### `") || !line.ends_with("`")) continue;
    const std::string name = line.substr(6, line.size() - 7);
    if (section == "Events") {
      EXPECT_TRUE(names.events.insert(name).second) << "event listed twice: " << name;
    } else if (section == "Methods") {
      std::set<std::string>& into = name.starts_with("sap.") ? names.sap_methods : names.methods;
      EXPECT_TRUE(into.insert(name).second) << "method listed twice: " << name;
    } else {
      ADD_FAILURE() << "a name heading outside Methods and Events: " << name;
    }
  }
  return names;
}

TEST(LocalApiDocument, NamesEveryMethodOfTheDispatcherAndNoOther) {
  const DocumentNames document = read_document_names();
  std::set<std::string> known;
  for (const MethodEntry& method : api_methods()) known.emplace(method.name);
  for (const std::string& name : known) EXPECT_TRUE(document.methods.count(name)) << "not documented: " << name;
  for (const std::string& name : document.methods) EXPECT_TRUE(known.count(name)) << "no such method: " << name;

  // What this build answers must be documented as well, the "sap." names
  // going to the SAP bridge.
  const MethodRegistry registry = standard_methods();
  for (const std::string& name : document.methods) {
    if (registry.has_own_method(name)) continue;
    ADD_FAILURE() << name << " is documented but answers \"unknown method\" in this build";
  }
  EXPECT_FALSE(document.sap_methods.empty());
  for (const std::string& name : document.sap_methods) EXPECT_NE(registry.find(name), nullptr) << name;
}

TEST(LocalApiDocument, NamesEveryEventOfTheEventWriterAndNoOther) {
  const DocumentNames document = read_document_names();
  std::set<std::string> written;
  for (std::size_t index = 0; index < std::variant_size_v<roster::Event>; ++index) {
    written.emplace(roster::event_name_text(static_cast<roster::EventName>(index)));
  }
  EXPECT_FALSE(written.count(""));
  EXPECT_EQ(document.events, written);
}

}  // namespace
}  // namespace zelto::local_api
