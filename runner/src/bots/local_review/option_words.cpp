/*
 * Classifies one option word by its text alone; a lone "-" or "--" is neither a cluster nor an
 * abbreviation.
 */
#include "runner/src/bots/local_review/option_words.hpp"

namespace zelto::local_review {

bool is_option_cluster(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-'; }

bool cluster_holds(std::string_view arg, std::string_view letters) {
  return is_option_cluster(arg) && arg.substr(1).find_first_of(letters) != std::string_view::npos;
}

bool abbreviates(std::string_view arg, std::string_view long_option) {
  const std::string_view name = arg.substr(0, arg.find('='));
  // Without the minimum of three characters, a bare "--" would abbreviate every long option.
  return name.size() >= 3 && name.starts_with("--") && long_option.starts_with(name);
}

}  // namespace zelto::local_review
