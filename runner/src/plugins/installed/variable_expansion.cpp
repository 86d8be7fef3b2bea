#include "runner/src/plugins/installed/variable_expansion.hpp"

#include "base/src/text/white_space.hpp"

namespace zelto::installed {
namespace {

constexpr std::string_view opening = "${";
constexpr std::string_view default_mark = ":-";

struct Reference {
  std::size_t start = 0;  // of "${"
  std::size_t end = 0;    // just past "}"
  std::string_view name;
  std::optional<std::string_view> fallback;
};

// The first complete reference at or after `from`; none when there is no
// "${" left or it is never closed.
std::optional<Reference> next_reference(std::string_view text, std::size_t from) {
  const std::size_t start = text.find(opening, from);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find('}', start + opening.size());
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = text.substr(start + opening.size(), close - start - opening.size());
  Reference reference{.start = start, .end = close + 1, .name = inside, .fallback = std::nullopt};
  if (const std::size_t mark = inside.find(default_mark); mark != std::string_view::npos) {
    reference.name = inside.substr(0, mark);
    reference.fallback = inside.substr(mark + default_mark.size());
  }
  return reference;
}

}  // namespace

std::string expand_variables(std::string_view text, const VariableValues& values) {
  std::string out;
  std::size_t position = 0;
  while (const auto reference = next_reference(text, position)) {
    out.append(text.substr(position, reference->start - position));
    const auto found = values.find(std::string(reference->name));
    if (found != values.end()) {
      if (reference->fallback && found->second.empty()) {
        out.append(*reference->fallback);
      } else {
        out.append(found->second);
      }
    } else if (reference->fallback) {
      out.append(*reference->fallback);
    } else {
      out.append(text.substr(reference->start, reference->end - reference->start));
    }
    position = reference->end;
  }
  out.append(text.substr(position));
  return out;
}

std::optional<std::string> expand_if_set(std::string_view text, const VariableValues& values) {
  std::size_t position = 0;
  while (const auto reference = next_reference(text, position)) {
    if (!reference->fallback) {
      const auto found = values.find(std::string(reference->name));
      if (found == values.end() || text::trim_unicode(found->second).empty()) return std::nullopt;
    }
    position = reference->end;
  }
  return expand_variables(text, values);
}

}  // namespace zelto::installed
