/*
 * Sets the nice value and the I/O priority of every thread listed in /proc/self/task; on Linux
 * both settings apply per thread id. The thread list is read once per call, so a thread started
 * during the call keeps its previous settings.
 */
#include "platform/process_priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "foundation/whole_number.h"

namespace platform {

namespace {

constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioWhoProcess = 1;

std::vector<int> ThreadIds() {
    std::vector<int> ids;
    DIR* dir = ::opendir("/proc/self/task");
    // When /proc cannot be read, only the calling thread is set.
    if (!dir) return {static_cast<int>(::syscall(SYS_gettid))};
    while (dirent* e = ::readdir(dir)) {
        // Every entry but "." and ".." is a thread id.
        if (const auto id = tarvix::ParseWholeNumber(e->d_name, {.low = 1, .high = INT_MAX}))
            ids.push_back(static_cast<int>(*id));
    }
    ::closedir(dir);
    return ids;
}

}  // namespace

bool SetProcessPriority(PriorityClass priority) noexcept {
    const int nice = priority == PriorityClass::High ? -10 : 19;
    // The I/O priority value holds the class above bit 13 and the level below it. Best-effort
    // level 2 is (2 << 13) | 2 = 16386; the idle class takes no level and is 3 << 13 = 24576.
    const int ioprio = priority == PriorityClass::High
                           ? (kIoprioClassBestEffort << kIoprioClassShift) | 2
                           : (kIoprioClassIdle << kIoprioClassShift);
    bool all = true;
    for (int tid : ThreadIds()) {
        // EPERM and EACCES mean the process may not raise the priority, which the header does not
        // count as an error. Only other failures make the result false.
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != EPERM &&
            errno != EACCES) {
            all = false;
        }
        if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, ioprio) != 0 && errno != EPERM) {
            all = false;
        }
    }
    return all;
}

int ThreadNice(int tid) noexcept {
    // getpriority can legitimately return -1, so errno is cleared first; a caller detects an error
    // by errno being nonzero afterwards.
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

}  // namespace platform
