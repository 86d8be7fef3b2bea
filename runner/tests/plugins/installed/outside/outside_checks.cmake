# Outside checks of the plugin state: python3's json module reads the files
# our saver wrote, and node's WHATWG URL gives the origins ours must match.
add_executable(plugin_state_driver ${CMAKE_CURRENT_LIST_DIR}/plugin_state_driver.cpp)
zelto_target_defaults(plugin_state_driver)
target_link_libraries(plugin_state_driver PRIVATE zelto_runner zelto_runner_test_support)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the plugin state's outside checks are not run")
  return()
endif()

add_test(NAME plugin_state_outside_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/plugin_state_oracle.py
                 $<TARGET_FILE:plugin_state_driver>)
set_tests_properties(plugin_state_outside_check PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
