// A store whose file cannot be written when it opens: writes fail with
// SQLite's own text, reads go on, and once the file may be written again
// the same store writes without a restart. Run as a user whom the file's
// mode binds (the superuser's test runs in a child as "nobody").
#include "runner/src/state/store/local_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/store/write_check.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr uid_t nobody = 65534;

std::string write_outcome(LocalStore& store) {
  const Status written = check_store_writes(store);
  return written.ok() ? "ok" : written.error().message();
}

// The steps, as one line of outcomes: opened read-only, written while so,
// read while so, written once writable, and what the reader sees then.
std::string read_only_then_writable(const fs::path& path) {
  std::string line;
  {
    Result<LocalStore> store = open_local_store(path);
    if (!store.ok()) return "first open: " + store.error().message();
    line += "first write " + write_outcome(*store) + ";";
    const Status made = store->write_transaction([](sqlite::Connection& c) -> Status {
      return c.execute("CREATE TABLE probe (n INTEGER NOT NULL)");
    });
    if (!made.ok()) return line + " probe: " + made.error().message();
  }
  ::chmod(path.c_str(), 0400);
  Result<LocalStore> store = open_local_store(path);
  if (!store.ok()) return line + " read-only open: " + store.error().message();
  const std::string read_only = write_outcome(*store);
  line += read_only.find("attempt to write a readonly database") != std::string::npos ? " read-only write refused;"
                                                                                       : " read-only write " + read_only + ";";
  line += " read " + std::to_string(testing::query_integer(*store, "SELECT count(*) FROM probe")) + ";";
  // The reader opened now shares the read-only view, and must not keep it.
  Result<std::int64_t> counted = store->snapshot_read([](sqlite::Connection& c) -> Result<std::int64_t> {
    sqlite::Statement read = ZELTO_TRY(c.prepare("SELECT count(*) FROM probe"));
    ZELTO_TRY(read.step());
    return read.integer(0);
  });
  line += counted.ok() ? " reader read;" : " reader " + counted.error().message() + ";";
  ::chmod(path.c_str(), 0600);
  line += " writable write " + write_outcome(*store) + ";";
  const Status inserted = store->write_transaction([](sqlite::Connection& c) -> Status {
    return c.execute("INSERT INTO probe (n) VALUES (7)");
  });
  line += inserted.ok() ? " insert ok;" : " insert " + inserted.error().message() + ";";
  Result<std::int64_t> seen = store->snapshot_read([](sqlite::Connection& c) -> Result<std::int64_t> {
    sqlite::Statement read = ZELTO_TRY(c.prepare("SELECT n FROM probe"));
    ZELTO_TRY(read.step());
    return read.integer(0);
  });
  line += seen.ok() ? " reader sees " + std::to_string(*seen) : " reader " + seen.error().message();
  return line;
}

TEST(ReadOnlyStore, WritesAgainOnceItsFileIsWritableWithoutAReopen) {
  TempFolder folder;
  const fs::path path = folder.path() / "zelto.sqlite3";
  std::string line;
  if (::geteuid() != 0) {
    line = read_only_then_writable(path);
  } else {
    ASSERT_EQ(::chown(folder.path().c_str(), nobody, nobody), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      std::string outcome = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 ? read_only_then_writable(path)
                                                                          : std::string("could not become nobody");
      (void)!::write(pipe_ends[1], outcome.data(), outcome.size());
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) line.append(buffer, got);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  EXPECT_EQ(line,
            "first write ok; read-only write refused; read 0; reader read; writable write ok; insert ok; reader sees 7");
}

}  // namespace
}  // namespace zelto::store
