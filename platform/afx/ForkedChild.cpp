#include "afx/ForkedChild.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace tv {

namespace {

struct Reclaimed {
    std::mutex* lock;
    void (*reset)();
};

constexpr int kMax = 32;
Reclaimed g_reclaimed[kMax];
// Entries fully written (a child reads only these).
std::atomic<int> g_nReady{0};
std::atomic<int> g_nTaken{0};

void AfterForkInChild()
{
    const int n = g_nReady.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        Reclaimed& r = g_reclaimed[i];
        if (r.lock->try_lock()) {
            r.lock->unlock();
            continue;
        }
        new (r.lock) std::mutex;
        if (r.reset)
            r.reset();
    }
}

}  // namespace

void ReclaimInForkedChildren(std::mutex& lock, void (*reset)())
{
    static const int s_nHandler = ::pthread_atfork(nullptr, nullptr, AfterForkInChild);
    (void)s_nHandler;
    const int i = g_nTaken.fetch_add(1);
    if (i >= kMax)
        return;
    g_reclaimed[i] = Reclaimed{&lock, reset};
    // (Entries are made in the order they were taken.)
    int expected = i;
    while (!g_nReady.compare_exchange_weak(expected, i + 1, std::memory_order_acq_rel))
        expected = i;
}

}  // namespace tv
