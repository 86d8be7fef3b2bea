// The signals that ask the program to stop (SIGINT, SIGTERM, SIGHUP) reach
// its main thread alone: each thread the program starts blocks them first
// thing. The kernel then never hands a process-wide signal to a worker, where
// it would interrupt a blocking call, or to a thread that is exiting, where
// a sanitizer's deferred delivery drops it.
#pragma once

#include <signal.h>

namespace zelto {

// The quit signals as a set, for a child's spawn attributes and the like.
sigset_t quit_signal_set();

// Blocks the quit signals in the calling thread; the threads it starts
// inherit the block.
void block_quit_signals_in_this_thread();

}  // namespace zelto
