// The decoder worker: the program's readers run here, in a process that holds nothing of the user's but
// the file it was handed, and that is filtered down to the calls decoding needs (filter.h).
#pragma once

namespace ip::sandbox {

// The worker's whole life: set-up, lock-down, then requests on the socket until the program closes it.
// Returns the process's exit status.
int workerMain(int argc, char** argv);

} // namespace ip::sandbox
