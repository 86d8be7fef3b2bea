# QuickJS 2021-03-27, compiled as C from a patched copy of the sources that
# tools/setup.sh fetched. The patch (cmake/quickjs/interrupt.patch) makes the
# engine honour its interrupt handler inside its long native loops, where
# 2021-03-27 never polls it: regular-expression matching, string searches
# (indexOf, lastIndexOf, includes, split, replace), repeat and padStart /
# padEnd, the generic and fast Array.prototype loops and sorts, the typed
# array sort, JSON.parse and JSON.stringify, and the throw of a stack
# overflow. quickjs-libc never enters the product: only the qjs tool below,
# for benchmarks and outside checks, links it.
if(NOT EXISTS "${ZELTO_QUICKJS_DIR}/quickjs.c")
  message(FATAL_ERROR "QuickJS 2021-03-27 sources not found in ${ZELTO_QUICKJS_DIR}. Run tools/setup.sh, or set ZELTO_QUICKJS_DIR.")
endif()
file(STRINGS "${ZELTO_QUICKJS_DIR}/VERSION" ZELTO_QUICKJS_VERSION LIMIT_COUNT 1)
if(NOT ZELTO_QUICKJS_VERSION STREQUAL "2021-03-27")
  message(FATAL_ERROR "QuickJS in ${ZELTO_QUICKJS_DIR} is ${ZELTO_QUICKJS_VERSION}, not 2021-03-27.")
endif()

# The program links the engine with its asserts off (NDEBUG in every build
# type): an engine assert must not abort the Runner. A build made only to
# run the engine's tests may turn them on, so a leaked JSValue aborts in
# JS_FreeRuntime.
option(ZELTO_QUICKJS_ASSERTS "Compile QuickJS with its assertions (engine test builds only)" OFF)

set(ZELTO_QUICKJS_PATCH "${PROJECT_SOURCE_DIR}/cmake/quickjs/interrupt.patch")
set(ZELTO_QUICKJS_PATCHED_DIR "${CMAKE_BINARY_DIR}/quickjs-patched")
set(quickjs_library_sources quickjs.c libregexp.c libunicode.c cutils.c libbf.c)
set(quickjs_copied
  ${quickjs_library_sources}
  quickjs.h quickjs-atom.h quickjs-opcode.h libregexp.h libregexp-opcode.h libunicode.h
  libunicode-table.h cutils.h libbf.h list.h
  quickjs-libc.c quickjs-libc.h qjs.c qjsc.c repl.js qjscalc.js VERSION)
set(quickjs_inputs "")
set(quickjs_outputs "")
foreach(name ${quickjs_copied})
  list(APPEND quickjs_inputs "${ZELTO_QUICKJS_DIR}/${name}")
  list(APPEND quickjs_outputs "${ZELTO_QUICKJS_PATCHED_DIR}/${name}")
endforeach()
add_custom_command(
  OUTPUT ${quickjs_outputs}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${ZELTO_QUICKJS_DIR} -DDEST=${ZELTO_QUICKJS_PATCHED_DIR}
          -DPATCH=${ZELTO_QUICKJS_PATCH} "-DFILES=${quickjs_copied}"
          -P ${PROJECT_SOURCE_DIR}/cmake/quickjs/patch_sources.cmake
  DEPENDS ${quickjs_inputs} ${ZELTO_QUICKJS_PATCH} ${PROJECT_SOURCE_DIR}/cmake/quickjs/patch_sources.cmake
  COMMENT "Patching the QuickJS sources"
  VERBATIM)
add_custom_target(zelto_quickjs_sources DEPENDS ${quickjs_outputs})

set(quickjs_defines CONFIG_VERSION="2021-03-27" _GNU_SOURCE CONFIG_BIGNUM)
set(quickjs_library_paths "")
foreach(name ${quickjs_library_sources})
  list(APPEND quickjs_library_paths "${ZELTO_QUICKJS_PATCHED_DIR}/${name}")
endforeach()
add_library(zelto_quickjs STATIC ${quickjs_library_paths})
add_dependencies(zelto_quickjs zelto_quickjs_sources)
target_compile_definitions(zelto_quickjs PRIVATE ${quickjs_defines})
target_compile_options(zelto_quickjs PRIVATE -w)
if(ZELTO_QUICKJS_ASSERTS)
  target_compile_options(zelto_quickjs PRIVATE -UNDEBUG)
else()
  target_compile_definitions(zelto_quickjs PRIVATE NDEBUG)
endif()
target_include_directories(zelto_quickjs SYSTEM PUBLIC ${ZELTO_QUICKJS_PATCHED_DIR})
target_link_libraries(zelto_quickjs PUBLIC m Threads::Threads)
set_target_properties(zelto_quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The qjs tool from the same patched sources: qjsc first, which compiles the
# REPL and the calculator to C, then qjs itself. Sanitizer builds skip it.
if(ZELTO_SANITIZE STREQUAL "")
  add_executable(zelto_qjsc
    ${ZELTO_QUICKJS_PATCHED_DIR}/qjsc.c ${ZELTO_QUICKJS_PATCHED_DIR}/quickjs-libc.c)
  target_compile_definitions(zelto_qjsc PRIVATE ${quickjs_defines} CONFIG_CC="cc" CONFIG_PREFIX="/usr/local")
  target_compile_options(zelto_qjsc PRIVATE -w)
  target_link_libraries(zelto_qjsc PRIVATE zelto_quickjs ${CMAKE_DL_LIBS})
  set_target_properties(zelto_qjsc PROPERTIES OUTPUT_NAME qjsc)

  set(quickjs_generated "${CMAKE_BINARY_DIR}/quickjs-generated")
  add_custom_command(
    OUTPUT ${quickjs_generated}/repl.c ${quickjs_generated}/qjscalc.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quickjs_generated}
    COMMAND zelto_qjsc -c -o ${quickjs_generated}/repl.c -m repl.js
    COMMAND zelto_qjsc -fbignum -c -o ${quickjs_generated}/qjscalc.c qjscalc.js
    WORKING_DIRECTORY ${ZELTO_QUICKJS_PATCHED_DIR}
    DEPENDS zelto_qjsc ${ZELTO_QUICKJS_PATCHED_DIR}/repl.js ${ZELTO_QUICKJS_PATCHED_DIR}/qjscalc.js
    COMMENT "Compiling the qjs REPL and calculator with qjsc"
    VERBATIM)
  add_executable(zelto_qjs
    ${ZELTO_QUICKJS_PATCHED_DIR}/qjs.c ${ZELTO_QUICKJS_PATCHED_DIR}/quickjs-libc.c
    ${quickjs_generated}/repl.c ${quickjs_generated}/qjscalc.c)
  target_compile_definitions(zelto_qjs PRIVATE ${quickjs_defines})
  target_compile_options(zelto_qjs PRIVATE -w)
  target_link_libraries(zelto_qjs PRIVATE zelto_quickjs ${CMAKE_DL_LIBS})
  set_target_properties(zelto_qjs PROPERTIES OUTPUT_NAME qjs)
endif()
