# Outside check of the memory files' local time: python3's time.mktime and
# time.localtime under the same TZ answer every question the driver does.
add_executable(memory_time_driver ${CMAKE_CURRENT_LIST_DIR}/memory_time_driver.cpp)
zelto_target_defaults(memory_time_driver)
target_link_libraries(memory_time_driver PRIVATE zelto_runner)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the memory time outside check is not run")
  return()
endif()

add_test(NAME memory_time_outside_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/memory_time_oracle.py
                 $<TARGET_FILE:memory_time_driver>)
set_tests_properties(memory_time_outside_check PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# Outside check of the secret scrubbing: python3's re with the same eight
# patterns scrubs the same generated texts to the same results.
add_executable(redact_secrets_driver ${CMAKE_CURRENT_LIST_DIR}/redact_secrets_driver.cpp)
zelto_target_defaults(redact_secrets_driver)
target_link_libraries(redact_secrets_driver PRIVATE zelto_runner)
add_test(NAME redact_secrets_outside_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/redact_secrets_oracle.py
                 $<TARGET_FILE:redact_secrets_driver>)
set_tests_properties(redact_secrets_outside_check PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
