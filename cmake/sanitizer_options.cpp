// Default options of the sanitizers, linked into every program of sanitizer
// builds; the ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS variables still
// override them.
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

}
