# ZELTO_SANITIZE=address builds everything with ASan + UBSan,
# ZELTO_SANITIZE=thread with TSan (for the async tests). Line tables (-g1)
# give the reports file and line. QuickJS, built before this file is read,
# gets the same sanitizer without UBSan, whose findings there are not ours.
# Every program of a sanitizer build carries the sanitizer options
# (cmake/sanitizer_options.cpp), so ctest, a direct run and a program a test
# starts behave alike; every test runs through
# cmake/sanitizer_test_launcher.sh, which fails it when any process it ran
# reported an error. -O1 (given after the build type's
# -O3, so it wins) compiles about twice as fast and keeps the reports' stacks
# whole; the sanitizers find the same faults at it.
# -Wno-mismatched-new-delete: at -O1 GCC 12 inlines Boost.Asio's coroutine
# frame allocator (aligned_alloc, freed by its own operator delete) and
# wrongly calls the pair mismatched at the end of every coroutine.
if(ZELTO_SANITIZE)
  add_compile_options(-Wno-mismatched-new-delete)
endif()
if(ZELTO_SANITIZE STREQUAL "address")
  # -Wno-maybe-uninitialized: at -O1 with ASan's instrumentation GCC 12 loses
  # track of which member of a moved std::variant (a json::Value, a job's
  # activity) is alive and warns on the others. The Release build keeps the
  # warning.
  add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
  target_compile_options(zelto_quickjs PRIVATE -fsanitize=address -fno-omit-frame-pointer)
elseif(ZELTO_SANITIZE STREQUAL "thread")
  # -Wno-tsan: GCC 12 warns at every Boost.Asio handler that TSan does not
  # model its std::atomic_thread_fence; the warning is about Asio, not us.
  add_compile_options(-O1 -fsanitize=thread -fno-omit-frame-pointer -g1 -Wno-tsan)
  add_link_options(-fsanitize=thread)
  target_compile_options(zelto_quickjs PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT ZELTO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZELTO_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Put before every test's command (empty in other builds); zelto_target_defaults
# links the options into each program.
set(ZELTO_TEST_LAUNCHER "")
if(ZELTO_SANITIZE)
  add_library(zelto_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp)
  zelto_target_defaults(zelto_sanitizer_options)
  set(ZELTO_TEST_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/sanitizer_test_launcher.sh)
endif()
