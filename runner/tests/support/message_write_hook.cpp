/*
 * Gets SQLite itself to call a test's action. The constructor registers an SQL function on the
 * store's connection and then creates the triggers that select it, so a write to `messages`
 * reaches run_action. The function's user data is a pointer to action_ inside the hook, so the
 * registration must not outlive the hook; the destructor takes both down again.
 */
#include "runner/tests/support/message_write_hook.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zelto::testing {

namespace {

constexpr const char* function_name = "zelto_test_message_written";

void run_action(sqlite3_context* context, int, sqlite3_value**) {
  (*static_cast<std::function<void()>*>(sqlite3_user_data(context)))();
  sqlite3_result_null(context);
}

// A row written anew, or one whose content an update replaced; a raised
// change stamp alone is no write of the message.
constexpr std::string_view create_triggers =
    "CREATE TEMP TRIGGER zelto_test_message_inserted AFTER INSERT ON main.messages"
    " BEGIN SELECT zelto_test_message_written(); END;"
    "CREATE TEMP TRIGGER zelto_test_message_updated AFTER UPDATE OF message_json ON main.messages"
    " BEGIN SELECT zelto_test_message_written(); END;";
// IF EXISTS lets the drop succeed even when creation failed and a trigger is not there.
constexpr std::string_view drop_triggers =
    "DROP TRIGGER IF EXISTS temp.zelto_test_message_inserted;"
    "DROP TRIGGER IF EXISTS temp.zelto_test_message_updated;";

}  // namespace

MessageWriteHook::MessageWriteHook(store::LocalStore& store, std::function<void()> action)
    : store_(store), action_(std::move(action)) {
  store_.with_connection([&](sqlite::Connection& connection) {
    const int registered = sqlite3_create_function_v2(connection.handle(), function_name, 0, SQLITE_UTF8, &action_,
                                                      &run_action, nullptr, nullptr, nullptr);
    EXPECT_EQ(registered, SQLITE_OK);
    const Status created = connection.execute_batch(create_triggers);
    EXPECT_TRUE(created.ok()) << created.error().full_text();
  });
}

MessageWriteHook::~MessageWriteHook() {
  store_.with_connection([&](sqlite::Connection& connection) {
    // The triggers go first: one left behind without its function would make the next message
    // write fail.
    const Status dropped = connection.execute_batch(drop_triggers);
    EXPECT_TRUE(dropped.ok()) << dropped.error().full_text();
    // Null callbacks delete the function; name, argument count and encoding repeat those of the
    // registration, which is how SQLite finds it.
    sqlite3_create_function_v2(connection.handle(), function_name, 0, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
  });
}

}  // namespace zelto::testing
