// Finding a literal in grep's windows: a memchr for the needle's rarest
// byte, then a compare, instead of a general substring search over every
// byte; where that byte turns out common in a text, memmem takes over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::tools {

class NeedleFinder {
 public:
  // `needle` is not empty and outlives the finder.
  explicit NeedleFinder(const std::string& needle);

  // Starts on a new text.
  void start();

  // The first place at or after `from` where the needle starts in `text`,
  // or std::string_view::npos; `from` never goes back within one text.
  std::size_t find(std::string_view text, std::size_t from);

 private:
  std::string_view needle_;
  std::size_t rare_ = 0;  // the place in the needle of its rarest byte
  std::size_t misses_ = 0;  // rare bytes found in this text where the needle was not
  bool general_ = false;  // memmem for the rest of this text
};

}  // namespace zelto::tools
