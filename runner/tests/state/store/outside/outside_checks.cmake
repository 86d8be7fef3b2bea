# Outside checks of the data folder's files and the store: python3's json
# module and the sqlite3 shell read what our savers wrote.
add_executable(store_files_driver ${CMAKE_CURRENT_LIST_DIR}/store_files_driver.cpp)
zelto_target_defaults(store_files_driver)
target_link_libraries(store_files_driver PRIVATE zelto_runner zelto_runner_test_support)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the store's outside checks are not run")
  return()
endif()

add_test(NAME store_files_outside_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/store_files_oracle.py
                 $<TARGET_FILE:store_files_driver>)
set_tests_properties(store_files_outside_check PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
