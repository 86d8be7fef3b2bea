/*
 * Turns path text into components without touching the file system, and compares the results.
 * normalise_lexically starts from an empty path, sets its absolute flag and hands the text to
 * append_lexically, which can also extend a path already built. The comparisons rely on the form
 * these two leave in `joined`: single slashes between components and none at either end.
 */
#include "runner/src/bots/local_review/lexical_path.hpp"

namespace zelto::local_review {

std::string LexicalPath::text() const {
  if (absolute) return "/" + joined;
  return joined.empty() ? "." : joined;
}

LexicalPath LexicalPath::child(std::string_view part) const {
  LexicalPath out = *this;
  if (!out.joined.empty()) out.joined.push_back('/');
  out.joined.append(part);
  return out;
}

void LexicalPath::pop() {
  const std::size_t slash = joined.rfind('/');
  // With one component left there is no slash, so the text is emptied: "a/b" becomes "a", then "",
  // and a further pop changes nothing.
  joined.resize(slash == std::string::npos ? 0 : slash);
}

std::string_view LexicalPath::first_part() const {
  const std::string_view all = joined;
  return all.substr(0, all.find('/'));
}

std::string_view LexicalPath::second_part() const {
  const std::string_view all = joined;
  const std::size_t slash = all.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view rest = all.substr(slash + 1);
  return rest.substr(0, rest.find('/'));
}

void append_lexically(LexicalPath& path, std::string_view relative) {
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(at, end - at);
    if (part == "..") {
      path.pop();
    } else if (!part.empty() && part != ".") {
      if (!path.joined.empty()) path.joined.push_back('/');
      path.joined.append(part);
    }
    at = end + 1;
  }
}

LexicalPath normalise_lexically(std::string_view path) {
  LexicalPath result;
  result.absolute = !path.empty() && path.front() == '/';
  result.joined.reserve(path.size());
  append_lexically(result, path);
  return result;
}

bool lies_inside(const LexicalPath& path, const LexicalPath& root) {
  if (path.absolute != root.absolute) return false;
  // An empty root is "/" or ".", which holds every path of its own kind.
  if (root.joined.empty()) return true;
  if (!path.joined.starts_with(root.joined)) return false;
  // starts_with has shown that `path` is at least as long as `root`, so the index is in range once
  // the sizes differ.
  return path.joined.size() == root.joined.size() || path.joined[root.joined.size()] == '/';
}

std::string join_path(std::string_view folder, std::string_view relative) {
  if (folder.empty()) return std::string(relative);
  std::string out;
  out.reserve(folder.size() + 1 + relative.size());
  out.append(folder);
  // The folder "/" already ends in a slash: with "etc" it gives "/etc", not "//etc".
  if (out.back() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

bool has_parent_part(std::string_view path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace zelto::local_review
