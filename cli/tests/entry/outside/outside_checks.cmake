# The log lines of a real `zelto serve` under ZELTO_LOG and NO_COLOR, read
# by python3 (datetime.fromisoformat for every timestamp).
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the log line check is not run")
  return()
endif()

add_test(NAME log_lines_outside_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/log_lines_check.py $<TARGET_FILE:zelto>)
set_tests_properties(log_lines_outside_check PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# The README's table of settings names every ZELTO_ variable the sources read.
add_test(NAME readme_names_every_variable
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme_names_every_variable.py ${PROJECT_SOURCE_DIR})
set_tests_properties(readme_names_every_variable PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
