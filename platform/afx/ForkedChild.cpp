#include "afx/ForkedChild.h"

#include <pthread.h>

#include <atomic>

namespace tv {

namespace {

struct Held {
    std::mutex* lock;
    void (*take)();
    void (*letGo)();
};

constexpr int kMax = 32;
Held g_held[kMax];
// Entries fully written (the handlers read only these).
std::atomic<int> g_nReady{0};
std::atomic<int> g_nTaken{0};
// The entries the prepare handler took, for the handlers after the fork
// (an entry made meanwhile is not let go of).
int g_nHeldByFork = 0;

void BeforeFork()
{
    const int n = g_nReady.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (g_held[i].lock)
            g_held[i].lock->lock();
        else
            g_held[i].take();
    }
    g_nHeldByFork = n;
}

void AfterFork()
{
    // In the reverse order.
    for (int i = g_nHeldByFork - 1; i >= 0; --i) {
        if (g_held[i].lock)
            g_held[i].lock->unlock();
        else
            g_held[i].letGo();
    }
}

void Add(const Held& held)
{
    static const int s_nHandler = ::pthread_atfork(BeforeFork, AfterFork, AfterFork);
    (void)s_nHandler;
    const int i = g_nTaken.fetch_add(1);
    if (i >= kMax)
        return;
    g_held[i] = held;
    // (Entries are made ready in the order they were taken.)
    int expected = i;
    while (!g_nReady.compare_exchange_weak(expected, i + 1, std::memory_order_acq_rel))
        expected = i;
}

}  // namespace

void HoldAcrossFork(std::mutex& lock) { Add(Held{&lock, nullptr, nullptr}); }

void HoldAcrossFork(void (*take)(), void (*letGo)())
{
    if (take && letGo)
        Add(Held{nullptr, take, letGo});
}

}  // namespace tv
