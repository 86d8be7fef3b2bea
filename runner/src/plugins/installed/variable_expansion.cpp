/*
 * Finds references of the form "${NAME}" or "${NAME:-default}" in a text and replaces, checks or
 * lists them. next_reference does the parsing for each of these uses, and each caller goes on from
 * the end of the last reference, so all of them see the same references in the same order.
 * Inserted values are not searched again, so a value that itself holds "${…}" stays as it is.
 */
#include "runner/src/plugins/installed/variable_expansion.hpp"

#include <algorithm>

#include "base/src/text/white_space.hpp"

namespace zelto::installed {
namespace {

constexpr std::string_view opening = "${";
constexpr std::string_view default_mark = ":-";

// `name` and `fallback` are views into the searched text and must not outlive it. A fallback that
// is present but empty, as in "${A:-}", differs from none.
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
  // The first "}" closes the reference, so references do not nest: in "${A:-${B}}" the default is
  // "${B" and the last "}" is ordinary text.
  const std::size_t close = text.find('}', start + opening.size());
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = text.substr(start + opening.size(), close - start - opening.size());
  Reference reference{.start = start, .end = close + 1, .name = inside, .fallback = std::nullopt};
  // The first ":-" splits, so "${A:-b:-c}" has the name "A" and the default "b:-c".
  if (const std::size_t mark = inside.find(default_mark); mark != std::string_view::npos) {
    reference.name = inside.substr(0, mark);
    reference.fallback = inside.substr(mark + default_mark.size());
  }
  return reference;
}

}  // namespace

// With HOST="" and PORT="80", "${HOST:-localhost}:${PORT}" becomes "localhost:80": an empty value
// gives way to a default. Without a default the empty value itself is inserted.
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
      // An unknown name without a default keeps its reference in the output, letter for letter.
      out.append(text.substr(reference->start, reference->end - reference->start));
    }
    position = reference->end;
  }
  // Also carries over a "${" that is never closed, since next_reference reports none for it.
  out.append(text.substr(position));
  return out;
}

// Checks every reference before expanding, so the result is either complete or none. A value of
// only white space counts as unset here, although expand_variables alone would insert it; a
// reference with a default never blocks.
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

// Lists names in text order with repeats kept, and includes those that have a default.
std::vector<std::string> referenced_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t position = 0;
  while (const auto reference = next_reference(text, position)) {
    names.emplace_back(reference->name);
    position = reference->end;
  }
  return names;
}

std::optional<std::string> secret_on_command_line(const std::vector<std::string>& words,
                                                  const std::vector<std::string>& secrets) {
  for (const std::string& word : words) {
    for (std::string& name : referenced_names(word)) {
      // Reports the first secret in word order, then in order within the word. Only references
      // count; a secret's value written out in a word is not noticed.
      if (std::ranges::find(secrets, name) != secrets.end()) return std::move(name);
    }
  }
  return std::nullopt;
}

std::string secret_on_command_line_text(std::string_view who, std::string_view name) {
  return std::string(who) + " would put the secret " + std::string(name) +
         " on its command line, where every user of this computer can read it. A secret reaches a server only "
         "through its env.";
}

}  // namespace zelto::installed
