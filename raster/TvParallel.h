// Running independent pieces of work (the blocks of a block row) on the
// machine's cores. Internal to the library.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tv {

// The number of workers ForEachParallel uses for nCount pieces.
inline size_t ParallelWorkers(size_t nCount)
{
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::max<size_t>(1, std::min<size_t>({nCount, hardware ? hardware : 1, 8}));
}

// Calls fn(i, worker) once for every i below nCount, spread over up to
// ParallelWorkers(nCount) threads (worker is the thread's number, below
// that count); returns when all calls are done. fn must not throw; it
// answers false for a piece that failed, and then the result is false
// (the other pieces are still done).
template <class Fn>
bool ForEachParallel(size_t nCount, Fn fn)
{
    const size_t workers = ParallelWorkers(nCount);
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto run = [&](size_t worker) {
        for (size_t i = next++; i < nCount; i = next++)
            if (!fn(i, worker))
                ok = false;
    };
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < workers; ++t)
            pool.emplace_back(run, t);
    } catch (...) {
        // Fewer threads than asked for: those that started, and this one,
        // do the work.
    }
    run(0);
    for (std::thread& t : pool)
        t.join();
    return ok;
}

}  // namespace tv
