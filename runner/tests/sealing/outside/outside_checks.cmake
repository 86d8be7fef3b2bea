# Outside check of sealed boxes and signatures: TweetNaCl and blakejs from npm
# (pinned by package-lock.json here), which share no code with libsodium.
add_executable(nacl_check_driver ${CMAKE_CURRENT_LIST_DIR}/nacl_check_driver.cpp)
zelto_target_defaults(nacl_check_driver)
target_link_libraries(nacl_check_driver PRIVATE zelto_runner zelto_runner_test_support)

find_program(ZELTO_NODE node)
if(NOT ZELTO_NODE)
  message(WARNING "node not found: the TweetNaCl check is not run")
  return()
endif()

set(ZELTO_NACL_CHECK_DIR "$ENV{HOME}/.cache/zelto-deps/nacl-check"
    CACHE PATH "Where the TweetNaCl packages pinned by the check's package-lock.json are installed")
add_test(NAME nacl_check_fetch
         COMMAND bash ${CMAKE_SOURCE_DIR}/tools/npm_fetch_locked.sh ${CMAKE_CURRENT_LIST_DIR} ${ZELTO_NACL_CHECK_DIR}
                 "TweetNaCl")
set_tests_properties(nacl_check_fetch PROPERTIES FIXTURES_SETUP nacl_packages TIMEOUT 180)
add_test(NAME nacl_check
         COMMAND ${ZELTO_NODE} ${CMAKE_CURRENT_LIST_DIR}/nacl_check.cjs $<TARGET_FILE:nacl_check_driver>
                 ${ZELTO_NACL_CHECK_DIR}/node_modules)
set_tests_properties(nacl_check PROPERTIES FIXTURES_REQUIRED nacl_packages SKIP_RETURN_CODE 77 TIMEOUT 60)
