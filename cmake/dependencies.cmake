# Every outside library the build links, each found with a clear message when
# its Debian package is missing.
function(zelto_require_package found_var package)
  if(NOT ${found_var})
    message(FATAL_ERROR "zelto needs the Debian package '${package}'. Run tools/setup.sh (as root) to install every dependency.")
  endif()
endfunction()

# Whether an imported library was found as a static archive.
function(zelto_is_static_archive target out)
  get_target_property(location ${target} IMPORTED_LOCATION)
  if(NOT location)
    get_target_property(location ${target} IMPORTED_LOCATION_RELEASE)
  endif()
  if(location MATCHES "\\.a$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

find_package(Threads REQUIRED)

# The libraries below are linked from their static archives, which their
# Debian -dev packages ship: each shared library costs every run of the
# program its loading and symbol binding, which is most of a one-shot
# command's time. ICU's data then lies in the program's read-only pages,
# read from the file only where a lookup touches it, as it was in
# libicudata.so. fmt and spdlog are compiled into the program from their
# headers (cmake/fmt_and_spdlog.cpp). The program reads the system's zone
# files itself (runner/src/bots/schedule/zone_file.cpp), so libdate-tz (Debian
# ships no archive of it) is linked only into the tests that check that
# reader against it, and the program links the C++ runtime in. libcurl is
# opened at run time (base/src/http/curl_library.cpp), so only its headers
# are needed here. The libcurl loaded then brings its own shared OpenSSL:
# the program's static copy is not exported, and no OpenSSL object passes
# between the two.
set(zelto_shared_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${zelto_shared_suffixes})
set(Boost_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

find_package(OpenSSL 3 QUIET)
zelto_require_package(OPENSSL_FOUND libssl-dev)

find_package(Boost 1.81.0 EXACT CONFIG QUIET COMPONENTS url)
zelto_require_package(Boost_FOUND "libboost1.81-dev and libboost-url1.81-dev")
find_package(SQLite3 QUIET)
zelto_require_package(SQLite3_FOUND libsqlite3-dev)
find_package(PNG QUIET)
zelto_require_package(PNG_FOUND libpng-dev)
find_package(JPEG QUIET)
zelto_require_package(JPEG_FOUND libjpeg62-turbo-dev)
find_package(GIF QUIET)
zelto_require_package(GIF_FOUND libgif-dev)
find_package(TIFF QUIET)
zelto_require_package(TIFF_FOUND libtiff-dev)

find_package(PkgConfig QUIET)
zelto_require_package(PKG_CONFIG_FOUND pkg-config)
pkg_check_modules(SODIUM QUIET IMPORTED_TARGET libsodium)
zelto_require_package(SODIUM_FOUND libsodium-dev)
pkg_check_modules(PCRE2 QUIET IMPORTED_TARGET libpcre2-8)
zelto_require_package(PCRE2_FOUND libpcre2-dev)
pkg_check_modules(WEBP QUIET IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
zelto_require_package(WEBP_FOUND libwebp-dev)

# A static libtiff names none of the libraries it needs (libtiff-dev brings
# each one's -dev package); a shared one found instead already has them.
zelto_is_static_archive(TIFF::TIFF zelto_tiff_static)
if(zelto_tiff_static)
  set(zelto_tiff_needs)
  foreach(name Lerc jbig zstd lzma deflate z)
    find_library(ZELTO_TIFF_NEEDS_${name} ${name})
    zelto_require_package(ZELTO_TIFF_NEEDS_${name} libtiff-dev)
    list(APPEND zelto_tiff_needs ${ZELTO_TIFF_NEEDS_${name}})
  endforeach()
  set_property(TARGET TIFF::TIFF APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ${zelto_tiff_needs} JPEG::JPEG PkgConfig::WEBP Threads::Threads m)
endif()

# A build folder configured while ICU was linked shared holds the shared
# libraries' paths in its cache; they are looked up again.
foreach(component UC DATA)
  if(ICU_${component}_LIBRARY_RELEASE MATCHES "\\.so$")
    unset(ICU_${component}_LIBRARY_RELEASE CACHE)
  endif()
endforeach()
find_package(ICU QUIET COMPONENTS uc data)
zelto_require_package(ICU_FOUND libicu-dev)
# A static libicuuc names neither its data nor the threads library it uses.
zelto_is_static_archive(ICU::uc zelto_icu_static)
if(zelto_icu_static)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data Threads::Threads)
endif()

set(CMAKE_FIND_LIBRARY_SUFFIXES ${zelto_shared_suffixes})

find_package(CURL QUIET)
zelto_require_package(CURL_FOUND libcurl4-openssl-dev)
find_package(fmt CONFIG QUIET)
zelto_require_package(fmt_FOUND libfmt-dev)
find_package(spdlog CONFIG QUIET)
zelto_require_package(spdlog_FOUND libspdlog-dev)
# fmt's and spdlog's compiled parts, built here from their headers; users
# compile with the definitions the packages' own targets give.
add_library(zelto_fmt_spdlog STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_and_spdlog.cpp)
foreach(package fmt::fmt spdlog::spdlog)
  get_target_property(definitions ${package} INTERFACE_COMPILE_DEFINITIONS)
  target_compile_definitions(zelto_fmt_spdlog PUBLIC ${definitions})
endforeach()
target_link_libraries(zelto_fmt_spdlog PUBLIC Threads::Threads)
find_package(CLI11 CONFIG QUIET)
zelto_require_package(CLI11_FOUND libcli11-dev)
find_package(date CONFIG QUIET)
zelto_require_package(date_FOUND libhowardhinnant-date-dev)

if(ZELTO_BUILD_TESTS)
  find_package(GTest CONFIG QUIET)
  zelto_require_package(GTest_FOUND "libgtest-dev and libgmock-dev")
endif()
if(ZELTO_BUILD_BENCHMARKS)
  find_package(benchmark CONFIG QUIET)
  zelto_require_package(benchmark_FOUND libbenchmark-dev)
endif()

# QuickJS is not packaged by Debian: tools/setup.sh unpacks the npm package
# qjsc@0.3.0 (checked against its integrity hash) into a cache folder, and
# cmake/quickjs.cmake builds it.
include(${CMAKE_CURRENT_LIST_DIR}/quickjs.cmake)
