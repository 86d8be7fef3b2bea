// A serve that cannot get the descriptors it starts with (the open-file limit
// reached) ends with an error naming the cause; it does not abort.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/child_test_run.hpp"
#include "runner/src/serve/run_serve.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::cli {
namespace {

ZELTO_CHILD_BODY(ServeAtTheOpenFileLimit) {
  const char* spare_text = std::getenv("ZELTO_TEST_SPARE_DESCRIPTORS");
  ASSERT_NE(spare_text, nullptr);
  const int spare = std::atoi(spare_text);
  testing::AppFixture fixture(app::AppRole::serve);
  Runtime runtime;
  // A serve that did start would answer until killed.
  ::alarm(20);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = testing::open_file_limit_leaving(spare);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  const Status started = serve::run_serve(serve::ServeOptions{0, false, std::nullopt}, fixture.shared_app(), runtime);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().message().find("Too many open files"), std::string::npos) << started.error().message();
}

// The loop's epoll, eventfd and timerfd, the listening socket and the
// signal descriptor: every count short of the five fails at another one.
TEST(ServeStart, AtTheOpenFileLimitItEndsWithAnErrorAtEveryStep) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer checks a vtable through a pipe it opens, so
  // at the open-file limit it reports valid objects as broken ones.
  GTEST_SKIP() << "the open-file limit cannot be checked in the address sanitizer build";
#endif
  for (int spare = 0; spare < 5; ++spare) {
    const testing::ChildExit exit =
        testing::run_child_body("ServeAtTheOpenFileLimit", {"ZELTO_TEST_SPARE_DESCRIPTORS=" + std::to_string(spare)});
    EXPECT_TRUE(testing::exited_cleanly(exit)) << "with " << spare << " descriptors to spare: status " << exit.status;
  }
}

}  // namespace
}  // namespace zelto::cli
