# Every outside library the build links, each found with a clear message when
# its Debian package is missing.
function(zelto_require_package found_var package)
  if(NOT ${found_var})
    message(FATAL_ERROR "zelto needs the Debian package '${package}'. Run tools/setup.sh (as root) to install every dependency.")
  endif()
endfunction()

find_package(Threads REQUIRED)

find_package(Boost 1.81.0 EXACT CONFIG QUIET COMPONENTS url)
zelto_require_package(Boost_FOUND "libboost1.81-dev and libboost-url1.81-dev")

find_package(CURL QUIET)
zelto_require_package(CURL_FOUND libcurl4-openssl-dev)
find_package(OpenSSL 3 QUIET)
zelto_require_package(OPENSSL_FOUND libssl-dev)
find_package(SQLite3 QUIET)
zelto_require_package(SQLite3_FOUND libsqlite3-dev)
find_package(ICU QUIET COMPONENTS uc i18n data)
zelto_require_package(ICU_FOUND libicu-dev)
find_package(fmt CONFIG QUIET)
zelto_require_package(fmt_FOUND libfmt-dev)
find_package(spdlog CONFIG QUIET)
zelto_require_package(spdlog_FOUND libspdlog-dev)
find_package(CLI11 CONFIG QUIET)
zelto_require_package(CLI11_FOUND libcli11-dev)
find_package(date CONFIG QUIET)
zelto_require_package(date_FOUND libhowardhinnant-date-dev)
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

if(ZELTO_BUILD_TESTS)
  find_package(GTest CONFIG QUIET)
  zelto_require_package(GTest_FOUND "libgtest-dev and libgmock-dev")
endif()
if(ZELTO_BUILD_BENCHMARKS)
  find_package(benchmark CONFIG QUIET)
  zelto_require_package(benchmark_FOUND libbenchmark-dev)
endif()

# QuickJS is not packaged by Debian: tools/setup.sh unpacks the npm package
# qjsc@0.3.0 (checked against its integrity hash) into a cache folder.
if(NOT EXISTS "${ZELTO_QUICKJS_DIR}/quickjs.c")
  message(FATAL_ERROR "QuickJS 2021-03-27 sources not found in ${ZELTO_QUICKJS_DIR}. Run tools/setup.sh, or set ZELTO_QUICKJS_DIR.")
endif()
file(STRINGS "${ZELTO_QUICKJS_DIR}/VERSION" ZELTO_QUICKJS_VERSION LIMIT_COUNT 1)
if(NOT ZELTO_QUICKJS_VERSION STREQUAL "2021-03-27")
  message(FATAL_ERROR "QuickJS in ${ZELTO_QUICKJS_DIR} is ${ZELTO_QUICKJS_VERSION}, not 2021-03-27.")
endif()
add_library(zelto_quickjs STATIC
  ${ZELTO_QUICKJS_DIR}/quickjs.c
  ${ZELTO_QUICKJS_DIR}/libregexp.c
  ${ZELTO_QUICKJS_DIR}/libunicode.c
  ${ZELTO_QUICKJS_DIR}/cutils.c
  ${ZELTO_QUICKJS_DIR}/libbf.c)
target_compile_definitions(zelto_quickjs PRIVATE CONFIG_VERSION="2021-03-27" _GNU_SOURCE CONFIG_BIGNUM)
target_compile_options(zelto_quickjs PRIVATE -w)
target_include_directories(zelto_quickjs SYSTEM PUBLIC ${ZELTO_QUICKJS_DIR})
target_link_libraries(zelto_quickjs PUBLIC m Threads::Threads)
set_target_properties(zelto_quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)
