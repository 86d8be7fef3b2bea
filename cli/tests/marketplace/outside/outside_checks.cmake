# The marketplace and catalog refresh tried as a new user would: `zelto
# serve` against a scripted web server on 127.0.0.1, Debian's python3 with
# python3-websockets as the client.
find_program(ZELTO_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ZELTO_DEBIAN_PYTHON3)
  message(WARNING "/usr/bin/python3 not found: the marketplace check is not run")
  return()
endif()

add_test(NAME marketplace_as_new_user
         COMMAND ${ZELTO_TEST_LAUNCHER} ${ZELTO_DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/marketplace_as_new_user.py $<TARGET_FILE:zelto>)
set_tests_properties(marketplace_as_new_user PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
