# Outside checks of the chat records: python3's json module as the oracle,
# run as ctest tests through small drivers.
add_executable(chat_check_driver ${CMAKE_CURRENT_LIST_DIR}/chat_check_driver.cpp)
zelto_target_defaults(chat_check_driver)
target_link_libraries(chat_check_driver PRIVATE zelto_runner zelto_runner_test_support)

add_executable(chat_records_check_driver ${CMAKE_CURRENT_LIST_DIR}/check_driver.cpp)
zelto_target_defaults(chat_records_check_driver)
target_link_libraries(chat_records_check_driver PRIVATE zelto_runner zelto_agent_test_support)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the chat record outside checks are not run")
  return()
endif()

# No __pycache__ in the source tree.
add_test(NAME chat_records_python_value_form
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/value_form_oracle.py
                 $<TARGET_FILE:chat_check_driver>)
set_tests_properties(chat_records_python_value_form PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

add_test(NAME chat_records_python_oracle
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/chat_records_oracle.py
                 $<TARGET_FILE:chat_records_check_driver>)
set_tests_properties(chat_records_python_oracle PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
