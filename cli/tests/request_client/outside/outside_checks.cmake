# The one-request client against python3-websockets playing `zelto serve`
# (Debian's interpreter, which has the Debian module).
add_executable(request_client_driver ${CMAKE_CURRENT_LIST_DIR}/request_client_driver.cpp)
zelto_target_defaults(request_client_driver)
target_link_libraries(request_client_driver PRIVATE zelto_cli)

find_program(ZELTO_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ZELTO_DEBIAN_PYTHON3)
  message(WARNING "/usr/bin/python3 not found: the fake serve check is not run")
  return()
endif()

add_test(NAME request_client_fake_serve_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${ZELTO_DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/fake_serve_check.py
                 $<TARGET_FILE:request_client_driver>)
set_tests_properties(request_client_fake_serve_check PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
