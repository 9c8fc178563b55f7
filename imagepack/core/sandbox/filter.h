// The limits a decoder worker puts on itself once its libraries are set up and before it takes any work.
#pragma once

#include <cstdint>
#include <string>

namespace ip::sandbox {

struct LockDownReport {
    bool landlock = false; // the kernel has Landlock and the worker is now barred from every file
    std::string error;     // why the worker could not lock itself down; empty on success
};

// For the rest of the process's life: no new privileges, killed with its parent, at most `addressSpace`
// bytes of address space and no core file, every descriptor closed but stderr and `keepFd`, no file system
// (Landlock, where the kernel has it) and, last, a system-call allow-list whose default kills the process.
// With `trapForTesting`, a forbidden call names itself on stderr before the process ends (finding what a
// library needs); the process ends either way.
LockDownReport lockDown(int keepFd, std::uint64_t addressSpace, bool trapForTesting);

} // namespace ip::sandbox
