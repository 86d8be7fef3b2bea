// sap/secrets.json: items by name, protected at rest, never overwritten
// when damaged.
#include "runner/src/sap/file_secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/secrets/sealed_token.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::sap {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Drives the secret store through real files in a temporary folder and checks both its answers and
// what it leaves on disk. The fixture gives a test its own folder, file and key, so the test can
// plant damaged or plain text, call get, set and remove, and then read the raw bytes again. One
// test opens the same file under a second key, and another runs set and remove from two threads on
// one store.
constexpr std::string_view item = "gateway-refresh-token";

struct StoreFixture {
  TempFolder folder;
  fs::path secrets = folder.path() / "home" / "sap" / "secrets.json";
  // Members are built in the order they are declared, so folder and secrets have to stay above
  // store, which uses both.
  FileSecretStore store{secrets, secrets::DataProtector(folder.path() / "key" / "data-protection.key")};
};

struct Stamp {
  ino_t inode = 0;
  timespec modified{};
};
Stamp stamp_of(const fs::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return {info.st_ino, info.st_mtim};
}

TEST(FileSecretStore, MissingFile) {
  StoreFixture f;
  EXPECT_EQ(f.store.get(item).value(), std::nullopt);
  EXPECT_TRUE(f.store.remove(item).ok());
  // Reading or removing from a missing file succeeds without creating the folder; the set below
  // creates folder and file.
  EXPECT_FALSE(fs::exists(f.secrets.parent_path()));
  ASSERT_TRUE(f.store.set(item, "r1").ok());
  EXPECT_EQ(testing::file_mode(f.secrets), 0600u);
  EXPECT_EQ(testing::file_mode(f.secrets.parent_path()), 0700u);
  EXPECT_EQ(f.store.get(item).value(), "r1");
}

TEST(FileSecretStore, SetReplaceRemove) {
  StoreFixture f;
  ASSERT_TRUE(f.store.set(item, "r1").ok());
  ASSERT_TRUE(f.store.set("other", "o").ok());
  // "!" is no base64url character, so the protected values cannot hold this text by chance.
  ASSERT_TRUE(f.store.set(item, "r2!").ok());
  EXPECT_EQ(f.store.get(item).value(), "r2!");
  const std::string text = testing::read_file(f.secrets);
  EXPECT_EQ(text.find("r2!"), std::string::npos) << "stored in the clear: " << text;
  // No item name or value here contains a space, so a space could come only from the formatting.
  EXPECT_EQ(text.find(' '), std::string::npos) << "not compact: " << text;

  ASSERT_TRUE(f.store.remove(item).ok());
  EXPECT_EQ(f.store.get(item).value(), std::nullopt);
  EXPECT_EQ(f.store.get("other").value(), "o");
  const Stamp before = stamp_of(f.secrets);
  // The item is already gone, so this remove must not write. A replaced file would show another
  // inode, and one rewritten in place a later modification time.
  ASSERT_TRUE(f.store.remove(item).ok());
  const Stamp after = stamp_of(f.secrets);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

TEST(FileSecretStore, DamagedFileFailsEveryOperationAndStays) {
  // An item that is no string, a top level that is no object, and JSON cut off in the middle.
  for (const std::string bad : {R"({"x": 1})", "[]", "{\"x\":"}) {
    StoreFixture f;
    fs::create_directories(f.secrets.parent_path());
    f.folder.write("home/sap/secrets.json", bad);
    EXPECT_FALSE(f.store.get("x").ok()) << bad;
    EXPECT_FALSE(f.store.set("x", "v").ok()) << bad;
    EXPECT_FALSE(f.store.remove("x").ok()) << bad;
    EXPECT_EQ(testing::read_file(f.secrets), bad);
    EXPECT_EQ(fs::directory_iterator(f.secrets.parent_path())->path().filename(), "secrets.json") << bad;
  }
}

TEST(FileSecretStore, PlainValuesReadAndAreProtectedOnNextSet) {
  StoreFixture f;
  fs::create_directories(f.secrets.parent_path());
  // The value of b begins with "dp1-", not "dp1:", so it has to be read as plain text.
  f.folder.write("home/sap/secrets.json", R"({"gateway-refresh-token":"plain","b":"dp1-not-a-token"})");
  EXPECT_EQ(f.store.get(item).value(), "plain");
  ASSERT_TRUE(f.store.set("c", "dp1:looks-like-a-token").ok());
  const std::string text = testing::read_file(f.secrets);
  // Setting c also protected the plain items that were already in the file.
  EXPECT_EQ(text.find("plain"), std::string::npos) << text;
  EXPECT_EQ(f.store.get(item).value(), "plain");
  EXPECT_EQ(f.store.get("b").value(), "dp1-not-a-token");
  EXPECT_EQ(f.store.get("c").value(), "dp1:looks-like-a-token");
}

TEST(FileSecretStore, ValueOfAnotherKeyDoesNotOpen) {
  StoreFixture f;
  ASSERT_TRUE(f.store.set(item, "r1").ok());
  FileSecretStore elsewhere(f.secrets, secrets::DataProtector(f.folder.path() / "other-key" / "k"));
  ASSERT_TRUE(elsewhere.set("mine", "m").ok());  // the foreign value is kept as it is
  const auto got = elsewhere.get(item);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), secrets::does_not_open_text);
  // The set under the other key must not have dropped or re-protected this item, or the first
  // store could no longer open it.
  EXPECT_EQ(f.store.get(item).value(), "r1");
}

TEST(FileSecretStore, ConcurrentSetAndRemoveBothTakeEffect) {
  StoreFixture f;
  ASSERT_TRUE(f.store.set("a", "1").ok());
  for (int round = 0; round < 20; ++round) {
    // Both threads change one file. If their read and write steps mixed, the setter could write
    // back the "a" it had read before the remover dropped it.
    std::thread setter([&] { EXPECT_TRUE(f.store.set("b", "2").ok()); });
    std::thread remover([&] { EXPECT_TRUE(f.store.remove("a").ok()); });
    setter.join();
    remover.join();
    EXPECT_EQ(f.store.get("a").value(), std::nullopt);
    EXPECT_EQ(f.store.get("b").value(), "2");
    ASSERT_TRUE(f.store.set("a", "1").ok());
    ASSERT_TRUE(f.store.remove("b").ok());
  }
}

}  // namespace
}  // namespace zelto::sap
