// The transport of a server that runs as a child process: one compact JSON
// message per line on its standard input and output.
#pragma once

#include <memory>

#include "base/src/base/async/task.hpp"
#include "base/src/process/child_process.hpp"
#include "runner/src/plugins/mcp/mcp_transport.hpp"

namespace zelto::mcp {

// Over a started child with piped standard input and output (its standard
// error is the caller's). Lines end with LF, a CR before it is dropped,
// empty lines are skipped; a line over kMaxMessageBytes ends the transport
// with an error naming the limit. Closing it (or dropping it) closes the
// child's standard input, then ends the child's whole process tree as soon
// as the child exits, or after 2 seconds, in the background. Must be made
// on a task of the runtime that will run it.
Task<std::unique_ptr<McpTransport>> stdio_transport(process::ChildProcess child);

// The error text of an over-long line.
std::string oversized_message_text();

}  // namespace zelto::mcp
