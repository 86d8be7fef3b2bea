// The coroutine type of zelto's async code.
//
// A Task is lazy: creating one runs nothing until it is awaited or spawned,
// and destroying one that never started runs nothing.
//
// g++ 12 destroys a braced temporary inside a co_await expression twice
// (`co_await f(Options{...})`): give such an argument a name first.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <type_traits>
#include <variant>

namespace zelto {

template <class T = void>
using Task = boost::asio::awaitable<T, boost::asio::any_io_executor>;

// The value a Task<T> gives, with std::monostate standing in for void, so
// that helpers over several tasks (race, spawn) can hold any of them.
template <class T>
using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace zelto
