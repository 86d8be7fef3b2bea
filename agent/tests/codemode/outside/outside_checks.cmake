# The outside checks run QuickJS's own tests with our patched qjs and the
# prelude table under Node as a second engine. (The TypeScript check is a
# test of agent_tests; it finds tsc through the build's test-paths file.)

if(TARGET zelto_qjs)
  foreach(test test_closure test_language test_builtin test_loop)
    add_test(NAME quickjs_${test} COMMAND ${ZELTO_TEST_LAUNCHER} $<TARGET_FILE:zelto_qjs> tests/${test}.js WORKING_DIRECTORY ${ZELTO_QUICKJS_DIR})
  endforeach()
  add_test(NAME quickjs_test_bignum COMMAND ${ZELTO_TEST_LAUNCHER} $<TARGET_FILE:zelto_qjs> --bignum tests/test_bignum.js WORKING_DIRECTORY ${ZELTO_QUICKJS_DIR})
endif()

find_program(ZELTO_NODE node)
if(ZELTO_NODE)
  add_test(NAME codemode_prelude_under_node
           COMMAND ${ZELTO_TEST_LAUNCHER} ${ZELTO_NODE} ${CMAKE_CURRENT_LIST_DIR}/prelude_under_node.js
                   ${PROJECT_SOURCE_DIR}/resources/data/codemode-prelude.js ${CMAKE_CURRENT_LIST_DIR}/../prelude_cases.json)
  set_tests_properties(codemode_prelude_under_node PROPERTIES TIMEOUT 60)
else()
  message(WARNING "node not found: the prelude is not checked under a second engine")
endif()
