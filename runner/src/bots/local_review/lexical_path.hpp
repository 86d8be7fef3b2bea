// Paths read as text (what is inside a folder, and lexical normalisation),
// on Linux: only "/" separates, a backslash is a file-name
// character and there are no drive prefixes.
#pragma once

#include <string>
#include <string_view>

namespace zelto::local_review {

// A normalised path kept as one text, so that comparing folders costs no
// allocation: `joined` is its components joined with "/", with no leading,
// trailing or doubled "/" and no "." or ".." component.
struct LexicalPath {
  bool absolute = false;
  std::string joined;

  std::string text() const;
  // The path with one more component (`part` holds no "/").
  LexicalPath child(std::string_view part) const;
  // The path without its last component (none left stays as it is).
  void pop();
  // Its first component; empty when it has none.
  std::string_view first_part() const;
  // Its component after the first; empty when it has fewer than two.
  std::string_view second_part() const;
  friend bool operator==(const LexicalPath&, const LexicalPath&) = default;
};

// The components in order with every "." dropped and every ".." taking away
// the last component kept (nothing when none is left, so "../x" gives "x"
// and "/../x" gives "/x", unlike std::filesystem::lexically_normal). The
// file system is never consulted.
LexicalPath normalise_lexically(std::string_view path);

// `path` with the components of `relative` applied as normalise_lexically
// applies them.
void append_lexically(LexicalPath& path, std::string_view relative);

// Whether `root`'s components are a prefix of `path`'s (both absolute, or
// both relative): "/a/b/c" lies inside "/a/b" and "/a/b", "/a/bc" does not.
bool lies_inside(const LexicalPath& path, const LexicalPath& root);

// `folder` and `relative` joined with one "/" (`relative` as it is when
// `folder` is empty).
std::string join_path(std::string_view folder, std::string_view relative);

// Whether any "/"-separated part of `path` is exactly "..".
bool has_parent_part(std::string_view path);

}  // namespace zelto::local_review
