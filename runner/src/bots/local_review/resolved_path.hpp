// Where a path named in a command leads on this file system: links that
// exist when the command is checked are followed, and glob patterns are
// matched as bash would expand them. The checks read paths lexically and
// through these forms, since any program may have made a link.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runner/src/bots/local_review/lexical_path.hpp"

namespace zelto::local_review {

// Resolves paths for one check. It walks a path component by component as
// the kernel does and remembers what each folder entry turned out to be,
// so the many paths of one command, which mostly share the working folder,
// cost one file-system call per distinct entry. Links made after it looked
// are not seen: make a new one for each check.
class PathResolver {
 public:
  // The path with its longest existing prefix resolved (every link in it
  // followed, ".." taken as the kernel takes it after a link) and the rest
  // appended lexically. `path` must be absolute. A link whose target is
  // missing leads to that target; more than 40 links in one walk leave the
  // rest lexical.
  LexicalPath resolve_existing_prefix(std::string_view path);

  // The forms of `base` (an absolute folder, taken as it is) joined with
  // `pattern` (relative; parts holding "*", "?" or "[" are matched against
  // the entries of the folder before them, a leading "." only explicitly),
  // each resolved by resolve_existing_prefix: the path as written, and
  // every match. None when there would be more than `limit` forms.
  std::optional<std::vector<LexicalPath>> resolved_forms(std::string_view base, std::string_view pattern,
                                                         std::size_t limit = 4096);

  // Learns every entry of `folder` (absolute) from one listing, so that the
  // many names a check asks about there (each word of a command below its
  // working folder, the credential names below the home folder) cost no
  // call each. A folder with more than `limit` entries is left to be asked
  // name by name.
  void learn_folder(std::string_view folder, std::size_t limit = 512);

 private:
  struct Entry {
    enum class Kind { missing, plain, link } kind = Kind::missing;
    std::string target;  // of a link
  };
  // Looks texts up without making a string of them.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  const Entry& entry(std::string_view path);

  // A walk so far: the real path as an absolute text without a trailing
  // "/" ("" is "/"), whether it has passed the existing prefix, and the
  // links it followed.
  struct Walk {
    std::string at;
    bool lexical = false;
    int links = 0;
  };
  Walk walk(Walk from, std::string_view relative);

  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  // Real folders whose every entry is in `entries_`: a name missing there
  // is missing from the folder.
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> listed_;
  // The walks of the folders of paths resolved so far, by their text.
  std::unordered_map<std::string, Walk, TextHash, std::equal_to<>> folders_;
};

// Whether the text holds "*", "?" or "[".
bool has_glob_character(std::string_view text);

}  // namespace zelto::local_review
