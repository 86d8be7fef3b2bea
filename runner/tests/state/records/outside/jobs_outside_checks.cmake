# Outside checks of the job and request signing texts: python3's json module
# rebuilds the texts and python3-cryptography checks our Ed25519 signatures,
# run as a ctest test through a small driver.
add_executable(signing_check_driver ${CMAKE_CURRENT_LIST_DIR}/signing_check_driver.cpp)
zelto_target_defaults(signing_check_driver)
target_link_libraries(signing_check_driver PRIVATE zelto_runner zelto_runner_test_support)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the signing text outside checks are not run")
  return()
endif()

# No __pycache__ in the source tree.
add_test(NAME signing_texts_python_oracle
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/signing_oracle.py
                 $<TARGET_FILE:signing_check_driver>)
set_tests_properties(signing_texts_python_oracle PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
