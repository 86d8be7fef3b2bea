# The fake relay as a program: tests of the built binary start it as a
# child process and read its URL from its first output line.
add_executable(fake_relay_program ${CMAKE_CURRENT_LIST_DIR}/fake_relay_program.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/hostile_relay.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/peer_commands.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/peer_tunnel_echo.cpp)
zelto_target_defaults(fake_relay_program)
target_link_libraries(fake_relay_program PRIVATE zelto_runner zelto_runner_test_support)
