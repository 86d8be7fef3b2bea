// The program's standard streams as it finds them at entry.
#pragma once

namespace zelto::cli {

// Opens each of descriptors 0-2 that is closed on /dev/null, read-only,
// before anything else opens a file: otherwise the next file opened (the
// serve lock, the database, a key file) would take the number and output
// meant for the stream would land in it. Read-only keeps a closed output a
// failed write, as it was.
void fill_closed_standard_streams();

}  // namespace zelto::cli
