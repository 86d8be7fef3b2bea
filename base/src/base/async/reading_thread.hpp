// One thread of a runtime's own that waits for a descriptor and reads it, for
// streams whose every chunk would otherwise cost a hand-over between workers.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace boost::asio {
class execution_context;
}

namespace zelto {

// The executor of the reading thread of `context` (started at the first
// call). On the runtime's workers, the thread that waits in epoll wakes
// another worker for each readiness event it sees; a task spawned here is
// woken, reads and waits again on one thread, as a blocking read would be.
// What runs here must not block: every reader of the runtime shares it.
// The thread ends with the context; tasks still suspended then are destroyed
// without resuming, as the runtime's own are.
boost::asio::any_io_executor reading_thread_executor(boost::asio::execution_context& context);

}  // namespace zelto
