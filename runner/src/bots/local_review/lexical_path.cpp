#include "runner/src/bots/local_review/lexical_path.hpp"

namespace zelto::local_review {

std::string LexicalPath::text() const {
  if (parts.empty()) return absolute ? "/" : ".";
  std::string out;
  for (const std::string& part : parts) {
    if (absolute || !out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

LexicalPath normalise_lexically(std::string_view path) {
  LexicalPath result;
  result.absolute = !path.empty() && path.front() == '/';
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (!result.parts.empty()) result.parts.pop_back();
    } else if (!part.empty() && part != ".") {
      result.parts.emplace_back(part);
    }
    at = end + 1;
  }
  return result;
}

bool lies_inside(const LexicalPath& path, const LexicalPath& root) {
  if (path.absolute != root.absolute || root.parts.size() > path.parts.size()) return false;
  for (std::size_t i = 0; i < root.parts.size(); ++i) {
    if (path.parts[i] != root.parts[i]) return false;
  }
  return true;
}

std::string join_path(std::string_view folder, std::string_view relative) {
  if (folder.empty()) return std::string(relative);
  std::string out(folder);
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
