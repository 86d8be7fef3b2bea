// A Runner with a roster for the runner tools' bodies: this Device "zulu",
// the calling bot Ada and her teammate Bo on it, each with a direct chat,
// and a context for Ada's turn in her direct chat that keeps every job it
// dispatches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "agent/src/messages/tool_result.hpp"
#include "runner/src/bots/runner_tools/runner_tool_context.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_memory_operations.hpp"

namespace zelto::runner_tools {

class RunnerToolFixture : public ::testing::Test {
 protected:
  RunnerToolFixture() {
    f.give_machine_record("zulu");
    f.add_device(testing::AppFixture::sample_device(f.device_id(), "zulu"));
    add_teammate("bot-ada", "Ada");
    add_teammate("bot-bo", "Bo");
    f.add_chat(testing::AppFixture::sample_chat("dm-ada", {"bot-ada"}));
    context.app = f.shared_app();
    context.chat_id = "dm-ada";
    context.caller = *roster::find_bot(app(), "bot-ada");
    context.memory_home = f.home() / "workspaces" / "bot-ada";
    context.memory = memory;
    context.dispatch_job = [this](roster::Job job) { jobs.push_back(std::move(job)); };
  }

  app::App& app() { return f.app(); }

  void add_teammate(std::string id, std::string name) {
    roster::Bot bot = testing::AppFixture::sample_bot(id, name);
    bot.runner_id = f.device_id();
    f.add_bot(std::move(bot));
  }

  static json::Value arguments(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? std::move(*parsed) : json::Value(json::Object{});
  }

  // The result's one text part.
  static std::string text_of(const agent::ToolResult& result) {
    EXPECT_EQ(result.content.size(), 1u);
    if (result.content.empty()) return {};
    const auto* text = std::get_if<agent::TextPart>(&result.content.front());
    return text ? text->text.str() : std::string();
  }

  std::vector<chat::Message> messages_of(std::string_view chat_id) {
    return roster::page_messages(app(), chat_id, std::nullopt, 1000).messages;
  }

  testing::AppFixture f;
  std::shared_ptr<testing::FakeMemoryOperations> memory = std::make_shared<testing::FakeMemoryOperations>();
  RunnerToolContext context;
  std::vector<roster::Job> jobs;
};

}  // namespace zelto::runner_tools
