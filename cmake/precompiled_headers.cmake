# Heavy headers compiled once per target instead of once per source: the
# standard library, Boost.Asio's coroutine core, fmt and spdlog, and
# GoogleTest in test targets. Off by default: with GCC 12 a source compiled
# against this header costs about 1.6 times the processor time of the same
# source parsing only what it includes, so the whole build is slower with it.
# A build folder configured before keeps its setting.
option(ZELTO_PRECOMPILED_HEADERS "Precompile the heavy headers" OFF)

set(ZELTO_PCH_PRODUCT
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <functional> <map> <memory> <mutex>
  <optional> <span> <string> <string_view> <type_traits> <unordered_map> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <fmt/format.h> <spdlog/spdlog.h>)
set(ZELTO_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)

# zelto_precompile(target [TESTS])
function(zelto_precompile target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT ZELTO_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers ${ZELTO_PCH_PRODUCT})
  if(ARG_TESTS)
    list(APPEND headers ${ZELTO_PCH_TESTS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
