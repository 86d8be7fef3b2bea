# The paths the tests read at run time (base/tests/support/test_paths.hpp),
# written to one file in the build folder rather than passed as compile
# definitions: a compile command that holds the checkout's path misses the
# compiler cache in every other checkout.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-paths CONTENT
"source=${PROJECT_SOURCE_DIR}
zelto=$<TARGET_FILE:zelto>
tsc=${ZELTO_TSC}
nginx=${ZELTO_NGINX}
")
