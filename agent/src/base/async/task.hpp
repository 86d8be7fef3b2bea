// The coroutine type of zelto's async code.
//
// A Task is lazy: creating one runs nothing until it is awaited or spawned,
// and destroying one that never started runs nothing.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zelto {

template <class T = void>
using Task = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace zelto
