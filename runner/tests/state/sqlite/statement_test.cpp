// The SQLite layer: binding, checked column reads, the statement cache and
// transactions.
#include "runner/src/state/sqlite/statement.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/sqlite/connection.hpp"
#include "runner/src/state/sqlite/transaction.hpp"

namespace zelto::sqlite {
namespace {

using testing::TempFolder;

// The folder is declared before the connection, so it exists when the database is opened and is
// removed after the connection has closed. gtest builds a new fixture for each test, which
// therefore starts with empty tables.
struct SqliteTest : ::testing::Test {
  TempFolder folder;
  Connection connection = Connection::open(folder.path() / "t.db").value();
  // SQLite's errors lead with the database file.
  std::string file = (folder.path() / "t.db").string() + ": ";

  void SetUp() override {
    // The column of loose has no declared type, so SQLite stores each value there with the type it
    // came with.
    ASSERT_TRUE(connection
                    .execute_batch("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB, o TEXT);"
                                   "CREATE TABLE loose (v);")
                    .ok());
  }
  // A placeholder can't stand for a table name, so the name is joined into the SQL; pass fixed
  // names. count(*) gives one row even for an empty table, hence the expected step.
  std::int64_t count(std::string_view table) {
    Statement statement = connection.prepare("SELECT count(*) FROM " + std::string(table)).value();
    EXPECT_TRUE(statement.step().value());
    return statement.integer(0).value();
  }
};

TEST_F(SqliteTest, BindsAndReadsEveryType) {
  const std::uint8_t bytes[] = {0, 1, 255};
  Statement insert = connection.prepare("INSERT INTO t (id, n, r, b, o) VALUES (?1, ?2, ?3, ?4, ?5)").value();
  // The explicit length 3 keeps the zero byte; the id must come back as all three characters. The
  // empty optional must be stored as NULL.
  ASSERT_TRUE(insert.bind_all(std::string("a\0b", 3), std::int64_t{-7}, 2.5, Blob{bytes}, std::optional<std::string>())
                  .run()
                  .ok());
  Statement again = connection.prepare("INSERT INTO t (id, n, r, b, o) VALUES (?1, ?2, ?3, ?4, ?5)").value();
  ASSERT_TRUE(again.bind_all("x", 3u, true, Blob{}, std::optional<std::string>("o")).run().ok());

  // Ordering by n puts the row with -7 first and the one with 3 second.
  Statement select = connection.prepare("SELECT id, n, r, b, o FROM t ORDER BY n").value();
  ASSERT_TRUE(select.step().value());
  EXPECT_EQ(select.text(0).value(), std::string_view("a\0b", 3));
  EXPECT_EQ(select.integer(1).value(), -7);
  EXPECT_EQ(select.real(2).value(), 2.5);
  const auto blob = select.blob(3).value();
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.end()), (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(select.optional_text(4).value(), std::nullopt);
  EXPECT_TRUE(select.is_null(4));
  ASSERT_TRUE(select.step().value());
  EXPECT_EQ(select.text(0).value(), "x");
  EXPECT_EQ(select.integer(1).value(), 3);
  EXPECT_EQ(select.real(2).value(), 1.0) << "an INTEGER reads as a real number";
  // An empty blob is a value and reads back without an error, unlike NULL, which a blob read
  // refuses.
  EXPECT_TRUE(select.blob(3).value().empty());
  EXPECT_EQ(select.optional_text(4).value(), "o");
  // The end of the rows is a false step, not an error.
  EXPECT_FALSE(select.step().value());
}

// Tries four reads on a value of each storage class. The one read across types that succeeds is an
// INTEGER as a real number; the text '12' is not taken for a number, and NULL is refused by all
// four.
TEST_F(SqliteTest, ColumnTypesAreCheckedNeverConverted) {
  ASSERT_TRUE(connection.execute_batch("INSERT INTO loose VALUES ('12'), (12), (1.5), (x'00'), (NULL)").ok());
  Statement select = connection.prepare("SELECT v FROM loose ORDER BY rowid").value();
  struct Expectation {
    // Whether a read as that type must succeed.
    bool text, integer, real, blob;
    std::string_view type;
  };
  const Expectation rows[] = {
      {true, false, false, false, "TEXT"},   {false, true, true, false, "INTEGER"},
      {false, false, true, false, "REAL"},   {false, false, false, true, "BLOB"},
      {false, false, false, false, "NULL"},
  };
  // The rows come in rowid order, which is the order of the insert, and so line up with the table
  // above.
  for (const Expectation& row : rows) {
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.text(0).ok(), row.text) << row.type;
    EXPECT_EQ(select.integer(0).ok(), row.integer) << row.type;
    EXPECT_EQ(select.real(0).ok(), row.real) << row.type;
    EXPECT_EQ(select.blob(0).ok(), row.blob) << row.type;
  }
  // The alias shows that errors name the column of the result, sent_at, and not the table's column
  // v.
  Statement first = connection.prepare("SELECT v AS sent_at FROM loose ORDER BY rowid LIMIT 1").value();
  ASSERT_TRUE(first.step().value());
  EXPECT_EQ(first.real(0).error().message(), "column sent_at holds TEXT, expected REAL");
  // An optional read is as strict about a value of another type.
  EXPECT_EQ(first.optional_integer(0).error().message(), "column sent_at holds TEXT, expected INTEGER");
}

TEST_F(SqliteTest, ReportsSqlitesErrorsAndRefusedBindings) {
  // Bad SQL already fails at prepare, before there is a statement to run.
  EXPECT_EQ(connection.prepare("SELEC 1").error().message(), file + "near \"SELEC\": syntax error");
  Statement insert = connection.prepare("INSERT INTO t (id) VALUES (?1)").value();
  ASSERT_TRUE(insert.bind(1, "dup").run().ok());
  Statement duplicate = connection.prepare("INSERT INTO t (id) VALUES (?1)").value();
  EXPECT_EQ(duplicate.bind(1, "dup").run().error().message(), file + "UNIQUE constraint failed: t.id");
  Statement range = connection.prepare("SELECT ?1").value();
  // A refused binding does not break the chain: the statement keeps the error and gives it at the
  // next step. Here index 2 is asked of a statement with one parameter.
  EXPECT_EQ(range.bind(2, std::int64_t{1}).step().error().message(), file + "column index out of range");
  Statement too_large = connection.prepare("SELECT ?1").value();
  // 2^63 is one past the largest signed 64-bit integer, 9223372036854775807. The message lacks the
  // file prefix because it is not one of SQLite's.
  EXPECT_EQ(too_large.bind(1, std::uint64_t{1} << 63).step().error().message(), "an integer is too large to store");
  // The first statement runs, the second fails on the unknown column, and the insert after it is
  // not reached.
  EXPECT_EQ(connection.execute_batch("SELECT 1; SELECT nope; INSERT INTO t (id) VALUES ('never')").error().message(),
            file + "no such column: nope");
  EXPECT_EQ(count("t"), 1) << "the batch stopped at its first failure";
}

// Statements are reused by their SQL text, but one still in use must not be handed out again: two
// users would then share a single cursor and its bindings.
TEST_F(SqliteTest, CachedStatementsAreResetAndSharedSafely) {
  ASSERT_TRUE(connection.execute_batch("INSERT INTO t (id, n) VALUES ('a', 1), ('b', 2), ('c', 3)").ok());
  constexpr std::string_view sql = "SELECT id FROM t WHERE n >= ?1 ORDER BY n";
  // Kept just to compare identities after its Statement is gone.
  sqlite3_stmt* first_handle = nullptr;
  {
    Statement statement = connection.prepare(sql).value();
    first_handle = statement.handle();
    // From 2 on the rows are b and c; the nested statement, bound to 1, starts at a.
    statement.bind(1, 2);
    ASSERT_TRUE(statement.step().value());
    EXPECT_EQ(statement.text(0).value(), "b");
    // The same text while the first is out: a statement of its own.
    Statement nested = connection.prepare(sql).value();
    EXPECT_NE(nested.handle(), first_handle);
    nested.bind(1, 1);
    ASSERT_TRUE(nested.step().value());
    EXPECT_EQ(nested.text(0).value(), "a");
    // The outer cursor goes on to c, undisturbed by the nested statement's binding and step.
    ASSERT_TRUE(statement.step().value());
    EXPECT_EQ(statement.text(0).value(), "c");
  }
  // Back from the cache, reset and without bindings.
  Statement reused = connection.prepare(sql).value();
  // Locals are destroyed in reverse order, nested before statement, and the next prepare gets the
  // handle of the outer one.
  EXPECT_EQ(reused.handle(), first_handle);
  EXPECT_FALSE(reused.step().value()) << "?1 unbound is NULL: n >= NULL matches nothing";
}

TEST_F(SqliteTest, TransactionsCommitOrRollBackWhole) {
  // Returns a function of the connection, so one insert can be a whole transaction body or a step
  // inside a larger one. The id is held as a view, which is enough for the literals used here.
  auto insert = [](std::string_view id) {
    return [id](Connection& c) -> Status {
      Statement s = ZELTO_TRY(c.prepare("INSERT INTO t (id) VALUES (?1)"));
      return s.bind(1, id).run();
    };
  };
  ASSERT_TRUE(run_transaction(connection, TransactionKind::write, insert("one")).ok());
  // The body's error must undo the insert of "two", which had succeeded, and come out of
  // run_transaction unchanged.
  const Status failed = run_transaction(connection, TransactionKind::write, [&](Connection& c) -> Status {
    ZELTO_TRY_STATUS(insert("two")(c));
    return insert("one")(c);  // a duplicate
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), file + "UNIQUE constraint failed: t.id");
  // Autocommit is on exactly when no transaction is open, so this shows that the rollback has
  // ended it.
  EXPECT_TRUE(connection.in_autocommit());
  EXPECT_EQ(count("t"), 1) << "\"two\" was rolled back";

  // A Result passes through; a read transaction sees and keeps nothing open.
  Result<std::int64_t> counted = run_transaction(connection, TransactionKind::read, [&](Connection&) -> Result<std::int64_t> {
    // The fixture's connection is the one the transaction runs on, so count below reads inside it.
    EXPECT_FALSE(connection.in_autocommit());
    return count("t");
  });
  EXPECT_EQ(counted.value(), 1);
  EXPECT_TRUE(connection.in_autocommit());

  // A transaction dropped without a commit rolls back.
  {
    // The inner block ends the transaction's life before the count; within it the row of "three"
    // is still visible.
    Transaction open = Transaction::begin(connection, TransactionKind::write).value();
    ASSERT_TRUE(insert("three")(connection).ok());
  }
  EXPECT_EQ(count("t"), 1);
  EXPECT_TRUE(connection.in_autocommit());
}

// After SQLite has rolled back by itself no transaction is left, and a second ROLLBACK would fail
// with an error of its own. The caller must get the constraint error instead.
TEST_F(SqliteTest, ARollbackSqliteAlreadyMadeIsNotRepeated) {
  const std::int64_t before = count("t");
  const Status failed = run_transaction(connection, TransactionKind::write, [&](Connection& c) -> Status {
    ZELTO_TRY_STATUS(c.execute("INSERT INTO t (id) VALUES ('gone')"));
    // ROLLBACK-resolution conflicts end the transaction inside SQLite.
    ZELTO_TRY_STATUS(c.execute("INSERT OR ROLLBACK INTO t (id) VALUES ('gone')"));
    // Reached if the conflict went unreported; the assertion on failed would then catch it.
    return ok_status();
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), file + "UNIQUE constraint failed: t.id");
  EXPECT_TRUE(connection.in_autocommit());
  // The first insert of 'gone' had succeeded and must have been undone with the rest.
  EXPECT_EQ(count("t"), before);
  // The connection must still be able to begin and commit a new transaction afterwards.
  EXPECT_TRUE(run_transaction(connection, TransactionKind::write, [](Connection& c) {
                return c.execute("INSERT INTO t (id) VALUES ('after')");
              }).ok());
}

}  // namespace
}  // namespace zelto::sqlite
