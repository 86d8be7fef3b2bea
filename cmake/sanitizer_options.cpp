// Default options of the sanitizers, linked into every program of a
// sanitizer build (the tests, the program and the helpers the tests start);
// the ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS variables still override
// them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "second_deadlock_stack=1:halt_on_error=1";
}

// The system OpenSSL that libcurl brings in at the first HTTP request leaves
// one 904-byte block from its own allocator (no caller of ours on its stack)
// that the leak checker reports at exit. The program's own OpenSSL is linked
// in statically, so this names only the shared one.
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so.3\n";
}

#if defined(__SANITIZE_ADDRESS__)
void __ubsan_get_current_report_data(const char** kind, const char** message, const char** file, unsigned* line,
                                     unsigned* column, char** address);

// With AddressSanitizer beside it, UndefinedBehaviorSanitizer ignores
// log_path and writes its reports to the standard error only, which a test
// may never read for a program it starts. The test launcher
// (cmake/sanitizer_test_launcher.sh) names a folder in
// ZELTO_SANITIZER_REPORTS; each report also leaves a line there, so that it
// fails the test whoever reads the error output.
__attribute__((visibility("default"), used)) void __ubsan_on_report() {
  const char* folder = std::getenv("ZELTO_SANITIZER_REPORTS");
  if (folder == nullptr || *folder == '\0') return;
  const char* kind = "";
  const char* message = "";
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;
  char* address = nullptr;
  __ubsan_get_current_report_data(&kind, &message, &file, &line, &column, &address);
  char path[4096];
  std::snprintf(path, sizeof path, "%s/ubsan.%d", folder, static_cast<int>(::getpid()));
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[4096];
  const int length = std::snprintf(text, sizeof text,
                                   "ERROR: UndefinedBehaviorSanitizer: %s at %s:%u:%u in process %d: %s "
                                   "(the whole report went to that process's standard error)\n",
                                   kind, file, line, column, static_cast<int>(::getpid()), message);
  if (length > 0) {
    [[maybe_unused]] const ssize_t written =
        ::write(fd, text, static_cast<std::size_t>(length) < sizeof text ? length : sizeof text - 1);
  }
  ::close(fd);
}
#endif
}
