// The process's scheduling priority, for every thread it has.
#pragma once

namespace platform {

enum class PriorityClass {
    High,  // nice -10
    Idle,  // nice 19 and the idle I/O class
};

// Applies the class to every thread of this process. Lacking the right to raise the priority is
// not an error: the threads keep what they have. Returns false when some thread could not be set.
bool SetProcessPriority(PriorityClass priority) noexcept;

// The nice value of one thread of this process (tid 0: the calling thread).
int ThreadNice(int tid = 0) noexcept;

}  // namespace platform
