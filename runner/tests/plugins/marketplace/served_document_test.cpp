// The failure text of a served document's unexpected status.
#include "runner/src/plugins/marketplace/served_document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zelto::local_api {
namespace {

TEST(ServedDocumentStatusText, NamesTheStatusWithItsPhraseOrAsUnknown) {
  // The last two rows show that a phrase is looked up by the exact code: 418 lies among the 4xx
  // codes, yet it reads as unknown just as 599 does.
  const struct Case {
    std::uint16_t status;
    std::string expected;
  } cases[] = {
      {404, "https://x.test/i.json answered 404 Not Found"},
      {500, "https://x.test/i.json answered 500 Internal Server Error"},
      {599, "https://x.test/i.json answered 599 <unknown status code>"},
      {418, "https://x.test/i.json answered 418 <unknown status code>"},
  };
  for (const Case& c : cases) {
    // The status is streamed so that a failing row can be told apart, since all rows share one
    // URL.
    EXPECT_EQ(marketplace::served_document_status_text("https://x.test/i.json", c.status), c.expected) << c.status;
  }
}

}  // namespace
}  // namespace zelto::local_api
