# ZELTO_SANITIZE=address builds everything with ASan + UBSan,
# ZELTO_SANITIZE=thread with TSan (for the async tests). Line tables (-g1)
# give the reports file and line. QuickJS, built before this file is read,
# gets the same sanitizer without UBSan, whose findings there are not ours.
# Every program of a sanitizer build carries the sanitizer options
# (cmake/sanitizer_options.cpp), so ctest and a direct run behave alike, and
# a report in a program a test runs (`zelto serve` under a script, a driver
# of an outside check) ends that program as one in a test binary ends it.
# -O1 (given after the build type's -O3, so it wins) compiles about twice as
# fast and keeps the reports' stacks whole; the sanitizers find the same
# faults at it.
# -Wno-mismatched-new-delete: at -O1 GCC 12 inlines Boost.Asio's coroutine
# frame allocator (aligned_alloc, freed by its own operator delete) and
# wrongly calls the pair mismatched at the end of every coroutine.
if(ZELTO_SANITIZE)
  add_compile_options(-Wno-mismatched-new-delete)
endif()
if(ZELTO_SANITIZE STREQUAL "address")
  add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1)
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

# The test binaries have it from zelto_test_binary, inside their batches;
# every other program links it as an object library of its own (a source
# in a batch is a header in its folder, so the file cannot be added there).
function(zelto_add_sanitizer_options directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(kind STREQUAL "EXECUTABLE" AND NOT "${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp" IN_LIST sources)
      target_link_libraries(${target} PRIVATE zelto_sanitizer_options)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    zelto_add_sanitizer_options(${subdirectory})
  endforeach()
endfunction()
if(ZELTO_SANITIZE)
  add_library(zelto_sanitizer_options OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp)
  # Once every folder is read and every program made.
  cmake_language(DEFER CALL zelto_add_sanitizer_options ${PROJECT_SOURCE_DIR})
endif()
