# Outside check of sealed boxes and signatures: TweetNaCl and blakejs from npm
# (pinned by package-lock.json here), which share no code with libsodium.
# tools/setup.sh installs them into the dependency cache; the test never
# fetches them.
add_executable(nacl_check_driver ${CMAKE_CURRENT_LIST_DIR}/nacl_check_driver.cpp)
zelto_target_defaults(nacl_check_driver)
target_link_libraries(nacl_check_driver PRIVATE zelto_runner zelto_runner_test_support)

find_program(ZELTO_NODE node)
if(NOT ZELTO_NODE)
  message(WARNING "node not found: the TweetNaCl check is not run")
  return()
endif()

set(ZELTO_NACL_CHECK_DIR "$ENV{HOME}/.cache/zelto-deps/nacl-check"
    CACHE PATH "Where tools/setup.sh installs the TweetNaCl packages pinned by the check's package-lock.json")
add_test(NAME nacl_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${ZELTO_NODE} ${CMAKE_CURRENT_LIST_DIR}/nacl_check.cjs $<TARGET_FILE:nacl_check_driver>
                 ${ZELTO_NACL_CHECK_DIR}/node_modules)
set_tests_properties(nacl_check PROPERTIES TIMEOUT 60)
