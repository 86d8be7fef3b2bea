// A writer killed at any moment: the database and an atomically written
// file each hold the last acknowledged state or the one after it, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "base/src/json/parse.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

namespace fs = std::filesystem;

// Rounds with an even number also write the file, so 12 rounds give 6 of each kind.
constexpr int rounds = 12;
constexpr int max_acknowledgements_before_kill = 30;

// The padding makes the length depend on the generation: 100000 % 4096 is 1696, so generation
// 100000 has 9888 letters and 100001 has 9889. A file cut short or mixed from two generations does
// not match.
std::string file_content(int generation) {
  return "{\n  \"generation\": " + std::to_string(generation) + ",\n  \"padding\": \"" +
         std::string(8192 + generation % 4096, 'p') + "\"\n}";
}

// Gives the generation the file holds, or a negative number: -1 when it cannot be read, -2 when it
// does not parse or names no generation, -3 when its bytes differ from what that generation should
// have written.
int file_generation(const fs::path& file) {
  auto bytes = data_folder::read_file_bytes(file);
  if (!bytes.ok()) return -1;
  auto value = json::parse(*bytes);
  if (!value.ok() || value->find("generation") == nullptr) return -2;
  if (*bytes != file_content(static_cast<int>(*value->find("generation")->as_u64()))) return -3;
  return static_cast<int>(*value->find("generation")->as_u64());
}

// One acknowledgement line: the step's letter and the generation.
bool acknowledge(int pipe_fd, char step, int generation) {
  std::string line(1, step);
  line += std::to_string(generation);
  line += '\n';
  // A short write counts as a failure. Lines this short go into a pipe in one piece, so the reader
  // does not see half of one because of the kill.
  return ::write(pipe_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// The state queue_outbox_blob writes with the blob of a generation: the
// saved one with the blob's id applied.
RosterState with_queued_blob(int generation) {
  RosterState state = testing::sample_state(generation);
  state.applied_blobs.push_back("o-" + std::to_string(generation));
  return state;
}

// The id must be the one with_queued_blob adds to applied_blobs, and its number must start at the
// third character, where the count in the test looks for it.
OutboxEntry queued_blob(int generation) {
  return OutboxEntry{"o-" + std::to_string(generation), "chat", std::nullopt, {1, 2, 3}, std::nullopt, false, "chat-1"};
}

// The child: saves generation after generation (the roster, a live message,
// a history message, an outbox blob, the file), acknowledging each step on
// the pipe once it returned, until it is killed.
// Without `file`, saves only: the kill then lands inside a save.
[[noreturn]] void run_writer(const fs::path& database, const fs::path* file, int first_generation, int pipe_fd) {
  Result<LocalStore> store = open_local_store(database);
  // Each failing step leaves with its own code, which the test prints when the writer ends by
  // itself; code 4 is shared by the acknowledgements of the store steps. _exit skips the exit
  // handlers inherited from the test process.
  if (!store.ok()) ::_exit(2);
  // A round owns the 100000 generations from its first one on, so ids of different rounds cannot
  // collide.
  for (int generation = first_generation; generation < first_generation + 100000; ++generation) {
    if (!save_roster_tables(*store, testing::sample_state(generation)).ok()) ::_exit(3);
    // Sent only after the save returned, so an acknowledged generation must be found after the
    // kill. The reverse does not hold: a step may be committed and its acknowledgement lost.
    if (!acknowledge(pipe_fd, 'S', generation)) ::_exit(4);
    const std::string mark = std::to_string(generation);
    if (!upsert_message_row(*store, testing::user_text("m-" + mark, "chat-1", mark, generation)).ok()) ::_exit(7);
    if (!acknowledge(pipe_fd, 'M', generation)) ::_exit(4);
    const std::vector<chat::Message> page = {testing::user_text("h-" + mark, "chat-2", mark, generation)};
    if (!insert_history_page(*store, page).ok()) ::_exit(8);
    if (!acknowledge(pipe_fd, 'H', generation)) ::_exit(4);
    if (!queue_outbox_blob(*store, queued_blob(generation), with_queued_blob(generation)).ok()) ::_exit(9);
    if (!acknowledge(pipe_fd, 'O', generation)) ::_exit(4);
    if (file == nullptr) continue;
    if (!data_folder::write_file_atomically(*file, file_content(generation)).ok()) ::_exit(5);
    if (!acknowledge(pipe_fd, 'F', generation)) ::_exit(6);
  }
  ::_exit(0);
}

// Reads acknowledgements until `wanted` arrived or the pipe ended.
struct Acknowledged {
  // state and file start from what the round before left behind; count and rows cover this round
  // only.
  int state = 0;
  int file = 0;
  int count = 0;
  std::map<char, int> rows;  // 'M', 'H', 'O': the last generation of each
};
// Can take more than `wanted`, since one read may bring several lines. `pending` keeps an
// unfinished line for the next call.
void read_acknowledgements(int fd, Acknowledged& acknowledged, std::string& pending, int wanted) {
  char buffer[256];
  while (acknowledged.count < wanted) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // 0 is the end of the pipe, reached once the writer is dead and the parent has closed its own
    // copy of the write end.
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      // For "S100000\n" the line break is at index 7, so substr(1, 6) gives "100000".
      const int generation = std::stoi(pending.substr(1, end - 1));
      if (pending[0] == 'S') {
        acknowledged.state = generation;
      } else if (pending[0] == 'F') {
        acknowledged.file = generation;
      } else {
        acknowledged.rows[pending[0]] = generation;
      }
      ++acknowledged.count;
    }
  }
}

TEST(StoreCrash, AKilledWriterLeavesTheLastAcknowledgedStateOrTheNext) {
  testing::TempFolder folder;
  const fs::path database = folder.path() / "zelto.sqlite3";
  const fs::path file = folder.path() / "state" / "settings.json";
  // The fixed seed repeats the same draws in every run; where exactly a kill lands still depends
  // on timing.
  std::mt19937 random(20240501);
  int previous_state = 0;
  int previous_file = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // Round 0 starts at 100000 and round 11 at 1200000, above anything an earlier round wrote.
    const int first = (round + 1) * 100000;
    const bool with_file = round % 2 == 0;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The store opened further down is destroyed at the end of each round, so no open SQLite
    // connection is carried across the fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      run_writer(database, with_file ? &file : nullptr, first, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    Acknowledged acknowledged{previous_state, previous_file, 0};
    std::string pending;
    // A draw of 0 returns at once, so the kill may even come before the child has opened the
    // store.
    read_acknowledgements(pipe_fds[0], acknowledged,
                          pending, std::uniform_int_distribution<int>(0, max_acknowledgements_before_kill)(random));
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
    // Acknowledgements outlive the writer in the pipe. Left unread, `acknowledged` would lag
    // behind and a correct database could look more than one step ahead.
    read_acknowledgements(pipe_fds[0], acknowledged, pending, INT32_MAX);  // what it said before dying
    ::close(pipe_fds[0]);

    // The generation that may have been committed without being acknowledged. With 100007 left by
    // the round before, it is 200000 if nothing was acknowledged since, and 200004 after an
    // acknowledged 200003.
    const int state_next = acknowledged.state == previous_state ? first : acknowledged.state + 1;
    const int file_next = !with_file ? previous_file : acknowledged.file == previous_file ? first : acknowledged.file + 1;
    Result<LocalStore> store = open_local_store(database);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    EXPECT_EQ(testing::query_text(*store, "SELECT integrity_check FROM pragma_integrity_check"), "'ok'");
    Result<RosterState> loaded = load_local_store(*store);
    ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
    const int stored = static_cast<int>(loaded->last_seq);
    EXPECT_TRUE(stored == acknowledged.state || stored == state_next)
        << "stored " << stored << ", acknowledged " << acknowledged.state;
    if (stored != 0) {
      // Both forms are whole: the kill may come before or after the blob of the same generation
      // was queued. The next save replaces the state and with it the applied blob id.
      EXPECT_TRUE(*loaded == testing::sample_state(stored) || *loaded == with_queued_blob(stored)) << "a torn state";
    }
    // Every acknowledged row of this round is there.
    const std::pair<char, std::string> row_kinds[] = {
        {'M', "SELECT COUNT(*) FROM messages WHERE id LIKE 'm-%' AND CAST(substr(id, 3) AS INTEGER) BETWEEN "},
        {'H', "SELECT COUNT(*) FROM messages WHERE id LIKE 'h-%' AND CAST(substr(id, 3) AS INTEGER) BETWEEN "},
        {'O', "SELECT COUNT(*) FROM outbox WHERE CAST(substr(id, 3) AS INTEGER) BETWEEN "},
    };
    for (const auto& [kind, count_sql] : row_kinds) {
      const auto found = acknowledged.rows.find(kind);
      if (found == acknowledged.rows.end()) continue;
      // With first 200000 and 200003 acknowledged, 4 rows must be there. The upper bound leaves
      // out a later row that was stored but not acknowledged.
      EXPECT_EQ(testing::query_integer(*store, count_sql + std::to_string(first) + " AND " + std::to_string(found->second)),
                found->second - first + 1)
          << kind << " rows up to " << found->second;
    }
    const int in_file = file_generation(file);
    // 0 means that no round so far has acknowledged a file, so a missing one is allowed.
    if (acknowledged.file == 0) {
      EXPECT_TRUE(in_file == -1 || in_file == file_next) << "file holds " << in_file;  // -1: none yet
    } else {
      EXPECT_TRUE(in_file == acknowledged.file || in_file == file_next)
          << "file holds " << in_file << ", acknowledged " << acknowledged.file;
    }
    // Taken from the database, not from the acknowledgements, because a commit that was not
    // acknowledged is the true starting point of the next round.
    previous_state = stored;
    // The -1 of a missing file becomes 0, the value that stands for "none yet" above.
    previous_file = std::max(file_generation(file), 0);
  }
}

}  // namespace
}  // namespace zelto::store
