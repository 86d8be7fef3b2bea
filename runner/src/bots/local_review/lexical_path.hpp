// Paths read as text (what is inside a folder, and lexical normalisation),
// on Linux: only "/" separates, a backslash is a file-name
// character and there are no drive prefixes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

struct LexicalPath {
  bool absolute = false;
  std::vector<std::string> parts;

  std::string text() const;
  friend bool operator==(const LexicalPath&, const LexicalPath&) = default;
};

// The components in order with every "." dropped and every ".." taking away
// the last component kept (nothing when none is left, so "../x" gives "x"
// and "/../x" gives "/x", unlike std::filesystem::lexically_normal). The
// file system is never consulted.
LexicalPath normalise_lexically(std::string_view path);

// Whether `root`'s components are a prefix of `path`'s (both absolute, or
// both relative): "/a/b/c" lies inside "/a/b" and "/a/b", "/a/bc" does not.
bool lies_inside(const LexicalPath& path, const LexicalPath& root);

// `folder` and `relative` joined with one "/" (`relative` as it is when
// `folder` is empty).
std::string join_path(std::string_view folder, std::string_view relative);

// Whether any "/"-separated part of `path` is exactly "..".
bool has_parent_part(std::string_view path);

}  // namespace zelto::local_review
