// Locks of the program in a child it forks while another thread holds them:
// the fork waits for them, and the child finds them free.
#include "support/TvTestSupport.h"

#include "afx/ForkedChild.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Runs child in a forked child; its exit code, or -1 where it did not end
// within 10 s (it waited for a lock).
int InAForkedChild(const std::function<int()>& child)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(child());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two values a lock guards, changed one after the other (a thread holding
// the lock in between leaves them unequal).
std::mutex& g_lock = tv::ForkHeldLock(tv::ForkLock::ForTests);
long g_first = 0;
long g_second = 0;

}  // namespace

// A lock another thread holds as the program forks is taken over by the
// fork once that thread lets go of it: in every child it is free and what
// it guards is whole, changed by the other thread entirely or not at all.
TEST(ForkedChild, AChildFindsALockHeldAcrossForksFreeAndWhatItGuardsWhole)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::thread changing([&] {
        for (long i = 1; !stop.load(); ++i, started = true) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_first = i;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            g_second = i;
        }
    });
    // (Once the thread runs: the sanitizer build's allocator is not to be
    // copied while it sets a new thread up.)
    while (!started.load())
        std::this_thread::yield();
    int failed = 0;
    for (int i = 0; i < 100; ++i) {
        failed += InAForkedChild([] {
            if (!g_lock.try_lock())
                return 1;
            const bool whole = g_first == g_second;
            g_lock.unlock();
            return whole ? 0 : 2;
        }) != 0;
    }
    stop = true;
    changing.join();
    EXPECT_EQ(failed, 0);
}

// The log manager and the error object work in a child forked while
// another thread of the program was storing into them: a thread stores
// without end while the program forks 200 children, each of which stores
// and reads back at once (a child that waits for a lock is killed after
// 10 s).
TEST(ForkedChild, TheLogAndTheErrorObjectWorkInAChildForkedWhileTheyWereInUse)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::thread storing([&] {
        for (; !stop.load(); started = true) {
            TvGetLogManageObj()->StoreItem(CString("busy"), TV_LOG_RESOURCE);
            TvGetErrorMsgObj()->SetMessage(13139, 1, CString("busy"));
        }
    });
    while (!started.load())
        std::this_thread::yield();
    int hung = 0;
    for (int i = 0; i < 200 && hung == 0; ++i) {
        hung += InAForkedChild([] {
            TvGetLogManageObj()->StoreItem(CString("child"), TV_LOG_RESOURCE);
            TvGetErrorMsgObj()->SetMessage(13139, 2, CString("child"));
            return TvGetLogManageObj()->GetItemCount() > 0 && TvGetErrorMsgObj()->GetRecordCount() > 0 ? 0 : 1;
        }) != 0;
    }
    stop = true;
    storing.join();
    EXPECT_EQ(hung, 0);
    TvGetLogManageObj()->Clear();
    TvGetErrorMsgObj()->Clear();
}
