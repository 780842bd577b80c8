// Timing for the benchmarks that measure the engine's own work: CPU time of
// the calling thread, since the machine may be shared and the GL driver's
// own threads (which fill the pixels) are not what is measured.
#pragma once

#include <ctime>

#include <algorithm>
#include <functional>

inline double threadNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e9 + now.tv_nsec;
}

// Nanoseconds per item of the fastest of `runs` runs of `work` (which
// handles `itemsPerCall` items), each repeated until it has taken at least
// `runNanoseconds`.
inline double bestNanosecondsPerItem(int runs, double runNanoseconds, long itemsPerCall,
                                     const std::function<void()> &work)
{
    double best = 1e300;
    for (int run = 0; run < runs; run++) {
        long calls = 0;
        const double start = threadNanoseconds();
        double elapsed;
        do {
            work();
            calls++;
            elapsed = threadNanoseconds() - start;
        } while (elapsed < runNanoseconds);
        best = std::min(best, elapsed / (calls * static_cast<double>(itemsPerCall)));
    }
    return best;
}
