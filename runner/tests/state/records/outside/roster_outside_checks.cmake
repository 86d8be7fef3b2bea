# Outside checks of the roster records: python3's json module as the oracle,
# run as a ctest test through a small driver.
add_executable(roster_records_check_driver ${CMAKE_CURRENT_LIST_DIR}/roster_check_driver.cpp)
zelto_target_defaults(roster_records_check_driver)
target_link_libraries(roster_records_check_driver PRIVATE zelto_runner zelto_agent_test_support)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the roster record outside checks are not run")
  return()
endif()

# No __pycache__ in the source tree.
add_test(NAME roster_records_python_oracle
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/roster_records_oracle.py
                 $<TARGET_FILE:roster_records_check_driver>)
set_tests_properties(roster_records_python_oracle PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
