# Outside check of the chat-completions and Responses providers: the OpenAI
# API's own TypeScript SDK reads recorded streams from the fake server with
# its stream accumulators, and the text, tool calls and usage it builds must
# equal what our events assemble to.
add_executable(openai_sdk_check_driver ${CMAKE_CURRENT_LIST_DIR}/sdk_check_driver.cpp)
zelto_target_defaults(openai_sdk_check_driver)
target_link_libraries(openai_sdk_check_driver PRIVATE zelto_agent zelto_agent_test_support)

find_package(Python3 COMPONENTS Interpreter)
find_program(ZELTO_NODE node)
if(NOT Python3_Interpreter_FOUND OR NOT ZELTO_NODE)
  message(WARNING "python3 or node not found: the OpenAI SDK check is not run")
  return()
endif()

set(ZELTO_OPENAI_SDK_DIR "$ENV{HOME}/.cache/zelto-deps/openai-sdk"
    CACHE PATH "Where tools/setup.sh installs the OpenAI SDK pinned by the check's package-lock.json")
add_test(NAME openai_sdk_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../../sdk_check.py
                 $<TARGET_FILE:openai_sdk_check_driver> ${ZELTO_OPENAI_SDK_DIR} openai ${CMAKE_CURRENT_LIST_DIR}/sdk_stream.cjs
                 chat_completions/text chat_completions/thinking_then_text chat_completions/tool_call_fragments
                 chat_completions/two_tool_calls_reversed responses/text responses/reasoning_message_call
                 responses/arguments_in_done_item)
set_tests_properties(openai_sdk_check PROPERTIES COST 8 TIMEOUT 120
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
