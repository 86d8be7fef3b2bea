// One streamed reply through the provider request, for the side-by-side
// memory check in sse_event_rss.py:
//   sse_event_rss_bench URL
// It prints the reply's events (one per line) and then the peak resident
// set size in KiB, as "peak_kib N".
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "agent/tests/support/event_text.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

int main(int argc, char** argv) {
  namespace testing = zelto::testing;
  namespace agent = zelto::agent;
  if (argc != 2) {
    std::fprintf(stderr, "usage: sse_event_rss_bench URL\n");
    return 2;
  }
  auto provider = agent::new_anthropic_compatible_provider("anthropic", argv[1], "sk-bench", "m");
  provider.set_http_client(testing::real_time_http_client());
  testing::TestLoop loop;
  const auto events = loop.run(testing::collect_events(provider, testing::user_request("hi")));
  for (const std::string& text : testing::event_texts(events)) std::printf("%s\n", text.c_str());
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_kib %ld\n", usage.ru_maxrss);
  return 0;
}
