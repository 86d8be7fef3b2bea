// How many times slower a sanitizer build runs our code, at most: a test
// whose real-clock limit is there only to be reached by the program's own
// work (not to be waited out) multiplies that limit by it. What the test
// checks stays the same.
#pragma once

namespace zelto::testing {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 10;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace zelto::testing
