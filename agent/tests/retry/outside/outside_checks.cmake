# The retry classification patterns through pcre2test (Debian's pcre2-utils)
# with the program's compile options, against our Regex and a golden output.
add_executable(retry_patterns_driver ${CMAKE_CURRENT_LIST_DIR}/patterns_driver.cpp)
zelto_target_defaults(retry_patterns_driver)
target_link_libraries(retry_patterns_driver PRIVATE zelto_agent zelto_agent_test_support)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the retry patterns' pcre2test check is not run")
  return()
endif()
add_test(NAME retry_patterns_pcre2test
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pcre2test_check.py $<TARGET_FILE:retry_patterns_driver>)
set_tests_properties(retry_patterns_pcre2test PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
