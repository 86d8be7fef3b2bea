// Names kept as they are, and the SHA-256 names of the others (digests from
// sha256sum).
#include "runner/src/state/data_folder/safe_file_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::data_folder {
namespace {

// A name of up to 64 letters, digits, dots, underscores and hyphens is its own key. Anything else
// becomes the 64 hex digits of its SHA-256.
TEST(SafeFileKey, KeepsPlainNamesAndHashesTheOthers) {
  const std::string plain64 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._";
  ASSERT_EQ(plain64.size(), 64u);
  struct Case {
    std::string name;
    std::string key;
  };
  // The 65 letters fail by length alone, one past plain64. The names "." and ".." use allowed
  // characters but would mean folders, and the last case is a single letter of two UTF-8 bytes.
  const Case cases[] = {
      {"abc", "abc"},
      {plain64, plain64},
      {"chat-1.2_x", "chat-1.2_x"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {".", "cdb4ee2aea69cc6a83331bbe96dc2caa9a299d21329efb0336fc02a82e1839a8"},
      {"..", "5ec1f7e700f37c3d0b2981d04855fc34b94aaa15457b05ca571817442d228f81"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"a/b", "c14cddc033f64b9dea80ea675cf280a015e672516090a5626781153dc68fea11"},
      {"\xC3\xA9", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_key(c.name), c.key) << "name \"" << c.name << "\"";
}

}  // namespace
}  // namespace zelto::data_folder
