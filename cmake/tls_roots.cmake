# The sync socket's built-in TLS roots: the Mozilla roots of Debian's
# ca-certificates package, made into a source when the build is configured.
# The system's own store (which an administrator may extend) is not read.
function(zelto_tls_roots target)
  file(GLOB root_files CONFIGURE_DEPENDS /usr/share/ca-certificates/mozilla/*.crt)
  list(LENGTH root_files root_count)
  if(root_count EQUAL 0)
    zelto_require_package(FALSE ca-certificates)
  endif()
  list(SORT root_files)
  set(ZELTO_TLS_ROOTS_PEM "")
  foreach(root_file IN LISTS root_files)
    file(READ ${root_file} pem)
    string(APPEND ZELTO_TLS_ROOTS_PEM "${pem}")
  endforeach()
  set(output ${CMAKE_BINARY_DIR}/generated/built_in_tls_roots.cpp)
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT [=[
// Generated from Debian's ca-certificates when the build was configured.
#include "runner/src/devices/sync/built_in_tls_roots.hpp"

namespace zelto::sync {

std::string_view built_in_tls_roots() {
  static constexpr char pem[] = R"zelto_roots(@ZELTO_TLS_ROOTS_PEM@)zelto_roots";
  return {pem, sizeof(pem) - 1};
}

}  // namespace zelto::sync
]=])
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
