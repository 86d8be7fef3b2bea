/*
 * Checks the memory service from the snapshot of a home folder up to reads and edits made for a
 * bot by id. A request first has to name a known bot that runs on this machine and whose id is fit
 * for a folder name; only then is its home under "workspaces" touched. Reads hand out a hash of
 * the index text, and an edit that brings a hash goes through only while it still matches the
 * stored file. The service tests share a fixture with one local bot, one on another device and one
 * whose device is not in the roster.
 */
#include "runner/src/bots/memory/memory_service.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::memory {
namespace {

using testing::AppFixture;
using testing::TempFolder;

// Gives a member as compact JSON, so numbers, booleans and arrays compare as plain strings. The
// key must exist, since the result of find is dereferenced unchecked.
std::string member(const json::Value& value, std::string_view key) { return json::write_compact(*value.find(key)); }

TEST(MemorySnapshot, HoldsTheWholeIndexTheNotesAndTheLogs) {
  TempFolder home;
  const json::Value empty = read_memory_snapshot(home.path());
  // A home without memory files still gives a full snapshot with zero counts and empty lists, not
  // an error.
  EXPECT_EQ(json::write_compact(empty),
            R"({"index":{"bytes":0,"hash":"e3b0c44298fc1c149afbf4c8996fb924","lines":0,"max_bytes":24000,)"
            R"("max_lines":200,"text":"","truncated":false},"logs":[],"path":)" +
                json::write_compact(json::Value(home.path().string())) + R"(,"topics":[]})");

  std::string lines;
  // 300 lines exceed the limit of 200, but at 9 to 11 bytes each they total 3190 bytes, far below
  // 24000. The line limit alone therefore sets "truncated", which does not mean the snapshot's
  // text was cut: it is still expected whole.
  for (int i = 0; i < 300; ++i) lines += "- fact " + std::to_string(i) + "\n";
  home.write("MEMORY.md", lines);
  home.write("memory/zeta.md", "z");
  home.write("memory/alpha note.md", "a");
  home.write("memory/.hidden.md", "h");
  home.write("memory/log/2025-01-02.md", "- 10:00 · x\n");
  home.write("memory/log/2024-12-31.md", "- 10:00 · y\n");
  const json::Value full = read_memory_snapshot(home.path());
  const json::Value& index = *full.find("index");
  EXPECT_EQ(index.find("text")->as_string(), lines);
  EXPECT_EQ(index.find("hash")->as_string(), memory_hash(lines));
  EXPECT_EQ(member(index, "lines"), "300");
  EXPECT_EQ(member(index, "bytes"), std::to_string(lines.size()));
  EXPECT_EQ(member(index, "truncated"), "true");
  EXPECT_EQ(member(full, "topics"), R"(["alpha note.md","zeta.md"])");
  EXPECT_EQ(member(full, "logs"), R"(["2024-12-31","2025-01-02"])");

  // The byte FF never occurs in UTF-8. The whole index then reads as empty, and the hash is that
  // of the empty text, not of the bytes on disk.
  home.write("MEMORY.md", "a\xFF\n");
  const json::Value invalid = read_memory_snapshot(home.path());
  EXPECT_EQ(member(*invalid.find("index"), "text"), R"("")");
  EXPECT_EQ(invalid.find("index")->find("hash")->as_string(), memory_hash(""));
}

struct MemoryService : ::testing::Test {
  AppFixture fixture;
  std::string here_id;

  // The machine record comes first because the device id read after it becomes the runner id of
  // the local bot. "dev-gone" is never added as a device, so b-lost has a runner that cannot be
  // named.
  void SetUp() override {
    fixture.give_machine_record();
    here_id = fixture.device_id();
    fixture.add_device(AppFixture::sample_device(here_id, "zulu"));
    fixture.add_device(AppFixture::sample_device("dev-phone", "Phone"));
    add("b-here", "Ann", here_id);
    add("b-away", "Bea", "dev-phone");
    add("b-lost", "Cy", "dev-gone");
  }
  void add(std::string_view id, std::string_view name, std::string runner_id,
           std::optional<std::string> workdir = std::nullopt) {
    roster::Bot bot = AppFixture::sample_bot(id, name);
    bot.runner_id = std::move(runner_id);
    bot.workdir = std::move(workdir);
    fixture.add_bot(bot);
  }
  std::filesystem::path home_of(std::string_view id) { return fixture.home() / "workspaces" / std::string(id); }
  // Folds success into the string "ok", so one comparison covers both outcomes and a failure
  // prints its message.
  std::string error_of(const Result<json::Value>& result) { return result.ok() ? "ok" : result.error().message(); }
};

TEST_F(MemoryService, ServesOnlyBotsOfThisRunner) {
  EXPECT_EQ(error_of(serve_memory_read(fixture.app(), "nobody")), "Unknown bot");
  EXPECT_EQ(error_of(serve_memory_read(fixture.app(), "b-away")), "Bea runs on Phone, not here.");
  EXPECT_EQ(error_of(serve_memory_read(fixture.app(), "b-lost")), "Cy runs on another Runner, not here.");
  EXPECT_EQ(error_of(serve_memory_edit(fixture.app(), "b-away", "x", std::nullopt)), "Bea runs on Phone, not here.");
  // A refused edit must not leave a home folder behind for a bot that lives elsewhere.
  EXPECT_FALSE(std::filesystem::exists(home_of("b-away")));
  EXPECT_EQ(error_of(serve_memory_read(fixture.app(), "b-here")), "ok");

  // An id from a synced roster that is no safe folder name touches nothing.
  add("../x", "Eve", here_id);
  // This bot is assigned to this runner, so the ownership check lets it through and the id itself
  // causes the refusal.
  EXPECT_EQ(error_of(serve_memory_edit(fixture.app(), "../x", "x", std::nullopt)), turn::kUnsafeBotId);
  // "workspaces/../x" resolves to "x" beside the workspaces folder, which is where an unchecked id
  // would have landed.
  EXPECT_FALSE(std::filesystem::exists(fixture.home() / "x"));
}

// The fixture gets no machine record here, so neither bot counts as local. A runner found among
// the devices is given by name; otherwise the message falls back to "another Runner".
TEST(MemoryServiceWithoutMachineRecord, RunsNoBot) {
  AppFixture fixture;
  fixture.add_device(AppFixture::sample_device("dev-phone", "Phone"));
  roster::Bot bot = AppFixture::sample_bot("b1", "Ann");
  bot.runner_id = "dev-phone";
  fixture.add_bot(bot);
  roster::Bot unassigned = AppFixture::sample_bot("b2", "Bo");
  fixture.add_bot(unassigned);
  EXPECT_EQ(roster::bot_on_this_runner(fixture.app(), "b1").error().message(), "Ann runs on Phone, not here.");
  EXPECT_EQ(roster::bot_on_this_runner(fixture.app(), "b2").error().message(), "Bo runs on another Runner, not here.");
}

// The read itself moves the file: the text shows up in the snapshot of the bot's own home, and the
// original is gone from the working folder.
TEST_F(MemoryService, AdoptsTheWorkingFolderMemoryBeforeReading) {
  TempFolder work;
  work.write("MEMORY.md", "- brought along\n");
  add("b-work", "Wes", here_id, work.str());
  const auto snapshot = serve_memory_read(fixture.app(), "b-work");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  EXPECT_EQ(snapshot->find("index")->find("text")->as_string(), "- brought along\n");
  EXPECT_EQ(snapshot->find("path")->as_string(), home_of("b-work").string());
  EXPECT_FALSE(std::filesystem::exists(work.path() / "MEMORY.md"));
}

TEST_F(MemoryService, EditsUnderTheHashOfTheLastRead) {
  // The index file does not exist yet, but its empty text has a hash too, which lets the first
  // edit use the same check as later ones.
  const std::string empty_hash = serve_memory_read(fixture.app(), "b-here")->find("index")->find("hash")->as_string();
  const std::string sent = "- key sk-abcdefghijklmnopqrst";
  const auto written = serve_memory_edit(fixture.app(), "b-here", sent, empty_hash);
  ASSERT_TRUE(written.ok()) << written.error().message();
  // Two things change on the way to disk: the 23-character key, "sk-" plus 20 letters, is replaced
  // by a marker, and a final newline is added.
  const std::string stored = "- key «redacted 23 chars»\n";
  // The returned hash covers the stored text. A caller that hashed what it sent would hold a value
  // that fails its next edit.
  EXPECT_EQ(json::write_compact(*written), R"({"hash":")" + memory_hash(stored) + R"("})");
  EXPECT_NE(memory_hash(sent), memory_hash(stored));
  EXPECT_EQ(testing::read_file(memory_md_path(home_of("b-here"))), stored);
  EXPECT_EQ(serve_memory_read(fixture.app(), "b-here")->find("index")->find("hash")->as_string(), memory_hash(stored));

  // The file has changed since this hash was read, so the edit is refused and the stored text
  // stays.
  EXPECT_EQ(error_of(serve_memory_edit(fixture.app(), "b-here", "other", empty_hash)), memory_changed_text);
  EXPECT_EQ(testing::read_file(memory_md_path(home_of("b-here"))), stored);

  // Without a hash the edit skips the comparison and overwrites. Empty text is stored as zero
  // bytes, with no newline added.
  ASSERT_TRUE(serve_memory_edit(fixture.app(), "b-here", "", std::nullopt).ok());
  EXPECT_EQ(testing::read_file(memory_md_path(home_of("b-here"))), "");
}

}  // namespace
}  // namespace zelto::memory
