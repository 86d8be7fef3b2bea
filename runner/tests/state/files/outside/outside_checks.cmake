# Outside checks of the files folder: image sizes against ImageMagick's
# identify on images from python3-pil and convert, the kept image outcome
# against python3's json, imports and copies against cmp.
add_executable(files_check_driver ${CMAKE_CURRENT_LIST_DIR}/files_check_driver.cpp)
zelto_target_defaults(files_check_driver)
target_link_libraries(files_check_driver PRIVATE zelto_runner)

# Debian's own interpreter, which has python3-pil.
find_program(ZELTO_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ZELTO_DEBIAN_PYTHON3)
  message(WARNING "/usr/bin/python3 not found: the files outside check is not run")
  return()
endif()
add_test(NAME files_outside_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${ZELTO_DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/files_oracle.py $<TARGET_FILE:files_check_driver>)
set_tests_properties(files_outside_check PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
