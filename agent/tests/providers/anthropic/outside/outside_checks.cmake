# Outside check of the Messages provider: the API's own TypeScript SDK reads
# recorded streams from the fake server, and the message it assembles must
# equal ours.
add_executable(anthropic_sdk_check_driver ${CMAKE_CURRENT_LIST_DIR}/sdk_check_driver.cpp)
zelto_target_defaults(anthropic_sdk_check_driver)
target_link_libraries(anthropic_sdk_check_driver PRIVATE zelto_agent zelto_agent_test_support)

find_package(Python3 COMPONENTS Interpreter)
find_program(ZELTO_NODE node)
if(NOT Python3_Interpreter_FOUND OR NOT ZELTO_NODE)
  message(WARNING "python3 or node not found: the Messages SDK check is not run")
  return()
endif()

set(ZELTO_MESSAGES_SDK_DIR "$ENV{HOME}/.cache/zelto-deps/messages-sdk"
    CACHE PATH "Where tools/setup.sh installs the Messages SDK pinned by the check's package-lock.json")
add_test(NAME messages_sdk_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../../sdk_check.py
                 $<TARGET_FILE:anthropic_sdk_check_driver> ${ZELTO_MESSAGES_SDK_DIR} @anthropic-ai/sdk
                 ${CMAKE_CURRENT_LIST_DIR}/sdk_stream.cjs text thinking tool_use)
set_tests_properties(messages_sdk_check PROPERTIES COST 5 TIMEOUT 120
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
