// How programs read their option words, for the argument rules of both
// checks.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

// A short-option cluster: one "-" and one or more characters, the first not
// "-" ("-sSL", "-o", "-k1o").
bool is_option_cluster(std::string_view arg);

// Whether `arg` is a cluster that holds one of `letters`.
bool cluster_holds(std::string_view arg, std::string_view letters);

// Whether `arg` names `long_option` the way getopt_long (and curl 7) reads
// long options, which take any unambiguous beginning: the part before "="
// is "--" and at least one more character, and `long_option` begins with
// it ("--out=x" and "--output" name "--output"). An ambiguous beginning
// counts too.
bool abbreviates(std::string_view arg, std::string_view long_option);

// Whether any of a command's words meets `predicate`.
template <typename Predicate>
bool any_arg(const std::vector<std::string>& args, Predicate predicate) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& arg) { return predicate(std::string_view(arg)); });
}

}  // namespace zelto::local_review
