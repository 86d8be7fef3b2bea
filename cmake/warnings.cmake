# Warnings for our own targets (not for third-party sources).
function(zelto_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  get_target_property(kind ${target} TYPE)
  if(ZELTO_SANITIZE AND kind STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE zelto_sanitizer_options)
  endif()
endfunction()
