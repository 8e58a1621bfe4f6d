#include "platform/process_priority.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

int IoClass(int tid) {
    const long prio = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, tid);
    return prio < 0 ? -1 : static_cast<int>(prio >> 13);
}

// Every thread follows, including one that exists before the change.
TEST(ProcessPriority, AppliesToEveryThread) {
    std::atomic<int> other{0};
    std::atomic<bool> done{false};
    std::thread t([&] {
        other = static_cast<int>(::syscall(SYS_gettid));
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (other == 0) std::this_thread::yield();
    const int self = static_cast<int>(::syscall(SYS_gettid));

    if (::geteuid() == 0) {
        EXPECT_TRUE(SetProcessPriority(PriorityClass::High));
        EXPECT_EQ(ThreadNice(self), -10);
        EXPECT_EQ(ThreadNice(other), -10);
    } else {
        // Without the right to raise it, the priority stays and that is not an error.
        const int before = ThreadNice(other);
        EXPECT_TRUE(SetProcessPriority(PriorityClass::High));
        EXPECT_EQ(ThreadNice(other), before);
    }
    EXPECT_TRUE(SetProcessPriority(PriorityClass::Idle));
    EXPECT_EQ(ThreadNice(self), 19);
    EXPECT_EQ(ThreadNice(other), 19);
    EXPECT_EQ(IoClass(self), 3);
    EXPECT_EQ(IoClass(other), 3);
    done = true;
    t.join();
}

}  // namespace
}  // namespace platform
