// The program's standard streams as it finds them at entry.
#pragma once

namespace zelto::cli {

// Opens each of descriptors 0-2 that is closed on /dev/null, read-only,
// before anything else opens a file: otherwise the next file opened (the
// serve lock, the database, a key file) would take the number and output
// meant for the stream would land in it. Read-only keeps a closed output a
// failed write, as it was.
void fill_closed_standard_streams();

// Whether standard output is a pipe or socket whose reader has gone, as
// after `zelto status | head -1`: a failed write then is no error to report.
bool standard_output_reader_gone();

// Ends the process as a Unix tool ends when its reader has gone: by SIGPIPE,
// whose status the shell shows as 141.
[[noreturn]] void end_by_closed_pipe();

}  // namespace zelto::cli
