# Outside checks of the marketplace: python3's json module reads the built-in
# index on its own and builds the cache file that holds it.
add_executable(marketplace_cache_text_driver ${CMAKE_CURRENT_LIST_DIR}/cache_text_driver.cpp)
zelto_target_defaults(marketplace_cache_text_driver)
target_link_libraries(marketplace_cache_text_driver PRIVATE zelto_runner)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the marketplace outside checks are not run")
  return()
endif()

add_test(NAME marketplace_python_oracle
         COMMAND ${ZELTO_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/builtin_index_oracle.py
                 ${PROJECT_SOURCE_DIR}/resources/data/marketplace_index.json
                 $<TARGET_FILE:marketplace_cache_text_driver>)
set_tests_properties(marketplace_python_oracle PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
