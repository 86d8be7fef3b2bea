# Makes the patched copy of the QuickJS sources the build compiles:
#   cmake -DSOURCE=<fetched folder> -DDEST=<copy> -DPATCH=<patch file>
#         -DFILES=<a;b;...> -P patch_sources.cmake
# The copy is made afresh each time, so a patch is never applied twice; a
# patch that does not apply exactly (no fuzz) stops the build.
foreach(var SOURCE DEST PATCH FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "patch_sources.cmake needs -D${var}=...")
  endif()
endforeach()
find_program(PATCH_PROGRAM patch REQUIRED)

file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
foreach(name ${FILES})
  file(COPY "${SOURCE}/${name}" DESTINATION "${DEST}")
endforeach()
execute_process(
  COMMAND "${PATCH_PROGRAM}" -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch -d "${DEST}" -i "${PATCH}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE "${DEST}")
  message(FATAL_ERROR "The QuickJS patch ${PATCH} does not apply to ${SOURCE}:\n${output}")
endif()
