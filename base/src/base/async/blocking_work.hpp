// How much work the blocking pool of one context has not finished, for a
// loop that runs a test: it is idle only once that work has posted back.
#pragma once

#include <cstddef>

namespace boost::asio {
class execution_context;
}

namespace zelto {

// The jobs handed to the blocking pool of `context` that are queued or
// running. A job counts until it has posted its completion.
std::size_t unfinished_blocking_work(boost::asio::execution_context& context);

}  // namespace zelto
