// Locks of the program in a child it forks while another thread holds them.
#include "support/TvTestSupport.h"

#include "afx/ForkedChild.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

std::mutex g_kept;
std::mutex g_free;
std::atomic<int> g_nResets{0};

void CountReset() { ++g_nResets; }

// Runs child in a forked child while another thread holds lock (none: no
// thread holds it); the child's exit code, or -1 where it did not end
// within 10 s (it waited for a lock).
int InAChildForkedWhileHeld(std::mutex* lock, const std::function<int()>& child)
{
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder;
    if (lock) {
        holder = std::thread([&] {
            std::lock_guard<std::mutex> hold(*lock);
            std::unique_lock<std::mutex> wait(m);
            held = true;
            cv.notify_all();
            cv.wait(wait, [&] { return done; });
        });
        std::unique_lock<std::mutex> wait(m);
        cv.wait(wait, [&] { return held; });
    }
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(child());
    }
    if (lock) {
        {
            std::lock_guard<std::mutex> wake(m);
            done = true;
        }
        cv.notify_all();
        holder.join();
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A lock another thread held as the program forked is free in the child,
// and what it kept starts afresh there; a lock nobody held is left as it
// is, and so is what it keeps.
TEST(ForkedChild, ALockHeldAsTheProgramForkedIsFreeInTheChild)
{
    tv::ReclaimInForkedChildren(g_kept, CountReset);
    tv::ReclaimInForkedChildren(g_free, CountReset);
    const int resets = g_nResets.load();
    EXPECT_EQ(InAChildForkedWhileHeld(&g_kept,
                                      [&] {
                                          if (!g_kept.try_lock())
                                              return 1;
                                          g_kept.unlock();
                                          return g_nResets.load() == resets + 1 ? 0 : 2;
                                      }),
              0);
    EXPECT_EQ(InAChildForkedWhileHeld(nullptr,
                                      [&] {
                                          if (!g_free.try_lock())
                                              return 1;
                                          g_free.unlock();
                                          return g_nResets.load() == resets ? 0 : 2;
                                      }),
              0);
}

// The log manager and the error object work in a child forked while
// another thread of the program was storing into them: a thread stores
// without end while the program forks 200 children, each of which stores
// and reads back at once (a child that waits for a lock is killed after
// 10 s).
TEST(ForkedChild, TheLogAndTheErrorObjectWorkInAChildForkedWhileTheyWereInUse)
{
    std::atomic<bool> stop{false};
    std::thread storing([&] {
        while (!stop.load()) {
            TvGetLogManageObj()->StoreItem(CString("busy"), TV_LOG_RESOURCE);
            TvGetErrorMsgObj()->SetMessage(13139, 1, CString("busy"));
        }
    });
    int hung = 0;
    for (int i = 0; i < 200 && hung == 0; ++i) {
        hung += InAChildForkedWhileHeld(nullptr, [] {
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
