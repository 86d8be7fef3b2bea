# A test that takes seconds has a COST: about its seconds on a busy machine.
# A fresh build folder holds no record of how long each test took, so CTest
# would start the tests in the order they are defined, and the longest, the
# outside checks defined last, would run at the end beside cores that idle;
# with a cost they start first. Once a run has recorded the times, CTest
# goes by those.

# One test binary per library: every *_test.cpp below the folder, plus the
# library's shared test support (support/*.cpp) when it has one.
function(zelto_test_binary name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name} ${test_sources})
  zelto_target_defaults(${name})
  zelto_test_compile_level(${name})
  zelto_precompile(${name} TESTS)
  zelto_unity_build(${name})
  # zelto_test_main: GoogleTest's main plus the `--child NAME` mode.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelto_test_main GTest::gtest GTest::gmock)
  # GoogleTest's discovery runs each test through the target's emulator.
  if(ZELTO_SANITIZE)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ZELTO_TEST_LAUNCHER})
  endif()
  # The sanitizers make our code several times slower: the slowest tests,
  # such as the image corpus, need longer there.
  set(timeout 300)
  if(ZELTO_SANITIZE)
    set(timeout 900)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# Shared fakes of one library's tests, used by its own and later libraries' tests.
function(zelto_test_support name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  if(support_sources)
    add_library(${name} STATIC ${support_sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  zelto_target_defaults_any(${name})
  if(support_sources)
    zelto_test_compile_level(${name})
    zelto_precompile(${name} TESTS)
    zelto_unity_build(${name})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} INTERFACE ${ARG_LIBS} GTest::gtest GTest::gmock)
  endif()
endfunction()

# The tests' own code compiles at -O1 (given after the build type's -O3, so it
# wins): about a third less compile time, and what the tests exercise, the
# libraries, stays fully optimized. A sanitizer build is at -O1 already.
# -Wno-mismatched-new-delete: at -O1 GCC 12 inlines Boost.Asio's coroutine
# frame allocator and wrongly calls its new/delete pair mismatched.
set(ZELTO_TEST_OPTIMIZATION "-O1" CACHE STRING "Optimization of the tests' own sources (empty: the build type's)")
# Test batches hold sixteen sources: at -O1 some 40% of a test batch's
# compile is parsing the headers its sources share.
set(ZELTO_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Sources in one batch of a test target")
function(zelto_test_compile_level target)
  set_target_properties(${target} PROPERTIES ZELTO_UNITY_BATCH_SIZE ${ZELTO_TEST_UNITY_BATCH_SIZE})
  if(ZELTO_TEST_OPTIMIZATION AND NOT ZELTO_SANITIZE)
    target_compile_options(${target} PRIVATE ${ZELTO_TEST_OPTIMIZATION} -Wno-mismatched-new-delete)
  endif()
endfunction()

function(zelto_target_defaults_any target)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
  else()
    zelto_target_defaults(${target})
  endif()
endfunction()
