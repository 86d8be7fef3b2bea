// Running the file tools in tests: one call on a test loop, and reading
// its outcome.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::tools::testing {

// The outcome of one call: the result's texts and details, or the failure.
struct CallOutcome {
  bool failed = false;
  std::string failure;
  std::vector<std::string> texts;  // every text part, in order
  std::vector<std::pair<std::string, std::string>> images;  // (mime, base64)
  std::string details = "null";  // compact JSON

  std::string text() const { return texts.empty() ? std::string() : texts.front(); }
};

inline CallOutcome call_tool(const agent::Tool& tool, std::string_view arguments_json,
                             CancellationToken cancel = CancellationToken()) {
  auto arguments = json::parse(arguments_json);
  EXPECT_TRUE(arguments.ok()) << arguments_json;
  zelto::testing::TestLoop loop;
  agent::ToolOutput output =
      loop.run(tool.execute("call-1", arguments.ok() ? *arguments : json::Value(), cancel, agent::no_tool_updates()));
  CallOutcome outcome;
  if (!output.ok()) {
    outcome.failed = true;
    outcome.failure = output.error().full_text();
    return outcome;
  }
  EXPECT_FALSE(output->is_error);
  for (const agent::ContentPart& part : output->content) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) outcome.texts.push_back(text->text.str());
    if (const auto* image = std::get_if<agent::ImagePart>(&part))
      outcome.images.emplace_back(image->mime_type.str(), image->data.str());
  }
  outcome.details = json::write_compact(output->details.get());
  return outcome;
}

}  // namespace zelto::tools::testing
