#include "afx/ForkedChild.h"

#include <pthread.h>

#include <atomic>

namespace tv {

// (std::mutex needs no destruction: the locks stay usable while the program
// exits.)
ForkHeldLocks g_forkHeldLocks;

namespace {

constexpr int kPlaces = static_cast<int>(ForkLock::Count);

static_assert(sizeof(ForkHeldLocks) <= 512, "the locks lie on one page");

struct Taker {
    std::atomic<bool (*)()> take{nullptr};
    void (*letGo)() = nullptr;
};
Taker g_takers[kPlaces];

// How the last prepare handler held each place (written before the fork
// only): 0 the lock of the place, 1 taken by its taker, 2 not taken.
unsigned char g_held[kPlaces];

void BeforeFork()
{
    for (int i = 0; i < kPlaces; ++i) {
        if (bool (*take)() = g_takers[i].take.load(std::memory_order_acquire)) {
            g_held[i] = take() ? 1 : 2;
        } else {
            g_forkHeldLocks.at[i].lock();
            g_held[i] = 0;
        }
    }
}

void AfterFork()
{
    for (int i = kPlaces; i-- > 0;) {
        if (g_held[i] == 0)
            g_forkHeldLocks.at[i].unlock();
        else if (g_held[i] == 1)
            g_takers[i].letGo();
    }
}

// Before the program's threads run.
__attribute__((constructor)) void InstallForkHandlers() { ::pthread_atfork(BeforeFork, AfterFork, AfterFork); }

}  // namespace

void HoldAcrossFork(ForkLock which, bool (*take)(), void (*letGo)())
{
    if (!take || !letGo)
        return;
    Taker& taker = g_takers[static_cast<int>(which)];
    taker.letGo = letGo;
    taker.take.store(take, std::memory_order_release);
}

}  // namespace tv
