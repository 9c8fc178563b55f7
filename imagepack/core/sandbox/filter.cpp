#include "filter.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ip::sandbox {
namespace {

// Landlock's interface, spelled out here so that the worker uses what the running kernel has rather than
// what the build machine's headers knew of.
constexpr unsigned kLandlockVersion = 1U << 0;
struct LandlockRuleset {
    std::uint64_t fs;
    std::uint64_t net;
    std::uint64_t scoped;
};

// Returns false with errno when the kernel has Landlock and refused; true when restricted or when the
// kernel has no Landlock at all (then `applied` stays false).
bool restrictFileSystem(bool& applied) {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockVersion);
    if (abi < 1) return errno == ENOSYS || errno == EOPNOTSUPP; // not built in, or turned off at boot
    LandlockRuleset ruleset{};
    std::size_t size = sizeof(std::uint64_t);
    ruleset.fs = (1ULL << 13) - 1;          // ABI 1: execute .. make symlink
    if (abi >= 2) ruleset.fs |= 1ULL << 13; // refer
    if (abi >= 3) ruleset.fs |= 1ULL << 14; // truncate
    if (abi >= 4) {
        ruleset.net = (1ULL << 0) | (1ULL << 1); // bind, connect TCP
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 5) ruleset.fs |= 1ULL << 15; // ioctl on devices
    if (abi >= 6) {
        ruleset.scoped = (1ULL << 0) | (1ULL << 1); // abstract UNIX sockets, signals
        size = sizeof ruleset;
    }
    const int fd = int(syscall(SYS_landlock_create_ruleset, &ruleset, size, 0U));
    if (fd < 0) return false;
    // No rule is added: every access the ruleset handles is refused everywhere.
    const bool ok = syscall(SYS_landlock_restrict_self, fd, 0U) == 0;
    const int saved = errno;
    close(fd);
    errno = saved;
    applied = ok;
    return ok;
}

// --- the seccomp program

using Program = std::vector<sock_filter>;

void load(Program& p, std::uint32_t offset) {
    p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));
}
void ret(Program& p, std::uint32_t action) {
    p.push_back(BPF_STMT(BPF_RET | BPF_K, action));
}
// If the accumulator equals `value`, run the next instruction, otherwise skip it.
void ifEqual(Program& p, std::uint32_t value) {
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
}

constexpr std::uint32_t kNr = offsetof(seccomp_data, nr);
constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
// The low half of argument `i`: on this little-endian machine it comes first. Every argument checked is a
// descriptor or a flags word the kernel reads as 32 bits.
constexpr std::uint32_t argLow(int i) {
    return std::uint32_t(offsetof(seccomp_data, args) + std::size_t(i) * sizeof(std::uint64_t));
}

// What decoding needs after set-up. Libraries were made to do their lazy work (first decodes, locale,
// tables) before the filter, so this is what a decode itself calls.
constexpr int kAllowed[] = {
    SYS_read,          SYS_pread64,
    SYS_lseek, // the file, where it could not be mapped
    SYS_munmap,        SYS_mremap,
    SYS_madvise,       SYS_brk,       // memory (mmap and mprotect are checked below)
    SYS_futex,                        // locks inside the libraries, uncontended
    SYS_memfd_create,  SYS_ftruncate, // scratch memory for a library that asks for it
    SYS_sendmsg,       SYS_recvmsg,   // the socket: requests, descriptors, replies
    SYS_close,                        // the descriptors that came with a request
    SYS_exit,          SYS_exit_group,
    SYS_rt_sigreturn,  SYS_restart_syscall,
    SYS_clock_gettime, SYS_gettimeofday, // where the vDSO cannot answer
};

// Calls glibc or a library makes on its own that decoding can do without: refused as if the kernel did
// not have them (qsort asks sysinfo how much memory there is; hardware_concurrency asks for the CPUs).
constexpr int kAnsweredNotThere[] = {SYS_sysinfo, SYS_sched_getaffinity, SYS_getrandom};

Program makeProgram(bool trap) {
    const std::uint32_t deny = trap ? SECCOMP_RET_TRAP : SECCOMP_RET_KILL_PROCESS;
    Program p;
    load(p, kArch);
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    ret(p, SECCOMP_RET_KILL_PROCESS); // another ABI's numbers mean other calls
    load(p, kNr);
    // The x32 ABI shares the architecture value with its numbers offset by this bit.
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
    ret(p, SECCOMP_RET_KILL_PROCESS);
    for (const int nr : kAllowed) {
        ifEqual(p, std::uint32_t(nr));
        ret(p, SECCOMP_RET_ALLOW);
    }
    for (const int nr : kAnsweredNotThere) {
        ifEqual(p, std::uint32_t(nr));
        ret(p, SECCOMP_RET_ERRNO | ENOSYS);
    }
    // Memory may be mapped and re-protected, never made executable: no code can be brought in.
    for (const int nr : {SYS_mmap, SYS_mprotect}) {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(nr), 0, 4));
        load(p, argLow(2));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 1, 0));
        ret(p, SECCOMP_RET_ALLOW);
        ret(p, deny);
    }
    // Writes go to stderr only (messages of the libraries, glibc's last words); the results take the socket.
    for (const int nr : {SYS_write, SYS_writev}) {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(nr), 0, 4));
        load(p, argLow(0));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDERR_FILENO, 0, 1));
        ret(p, SECCOMP_RET_ALLOW);
        ret(p, deny);
    }
    ret(p, deny);
    return p;
}

// Trap mode only: names the forbidden call on stderr and ends the process as the filter would.
void onForbiddenCall(int, siginfo_t* info, void*) {
    char text[64] = "vimar-decoder: forbidden system call ";
    std::size_t at = std::strlen(text);
    int nr = info->si_syscall;
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + nr % 10);
        nr /= 10;
    } while (nr > 0 && n < 11);
    while (n > 0)
        text[at++] = digits[--n];
    text[at++] = '\n';
    (void)!write(STDERR_FILENO, text, at);
    signal(SIGSYS, SIG_DFL);
    raise(SIGSYS);
    _exit(128 + SIGSYS);
}

} // namespace

LockDownReport lockDown(int keepFd, std::uint64_t addressSpace, bool trapForTesting) {
    LockDownReport report;
    const auto fail = [&report](const char* step) {
        report.error = std::string(step) + ": " + std::strerror(errno);
        return report;
    };
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail("no_new_privs");
    // Ends with the program, even when the program is killed; a parent gone before this call is caught
    // by the socket, whose other end is then closed.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return fail("parent death signal");
    const rlimit noCore{0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0) return fail("core limit");
    const rlimit space{addressSpace, addressSpace};
    if (setrlimit(RLIMIT_AS, &space) != 0) return fail("address space limit");
    // Everything the worker was started with but stderr and its socket.
    for (int fd = 0; fd <= 2; ++fd)
        if (fd != STDERR_FILENO && fd != keepFd) close(fd);
    if (keepFd > 3) syscall(SYS_close_range, 3U, unsigned(keepFd - 1), 0U);
    if (syscall(SYS_close_range, unsigned(keepFd + 1), ~0U, 0U) != 0) return fail("closing descriptors");
    if (!restrictFileSystem(report.landlock)) return fail("Landlock");
    if (trapForTesting) {
        struct sigaction action {};
        action.sa_sigaction = onForbiddenCall;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSYS, &action, nullptr);
    }
    Program program = makeProgram(trapForTesting);
    const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) != 0) return fail("seccomp");
    return report;
}

} // namespace ip::sandbox
