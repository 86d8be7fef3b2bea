# Outside check of mcp.json's text form: python3's json module writes the
# same bytes for the same order-keeping trees.
add_executable(mcp_json_text_driver ${CMAKE_CURRENT_LIST_DIR}/mcp_json_text_driver.cpp)
zelto_target_defaults(mcp_json_text_driver)
target_link_libraries(mcp_json_text_driver PRIVATE zelto_runner)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: mcp.json's outside check is not run")
  return()
endif()
add_test(NAME mcp_json_text_outside_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/mcp_json_text_oracle.py
                 $<TARGET_FILE:mcp_json_text_driver>)
set_tests_properties(mcp_json_text_outside_check PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
