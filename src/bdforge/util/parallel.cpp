/*
 * Runs numbered jobs on short-lived threads that draw their indices from one shared atomic counter
 * until it passes count.
 */
#include <bdforge/util/parallel.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace bdforge {

void forEachIndex(int count, int width, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    auto drain = [&next, count, &work] {
        for (int i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    // The calling thread drains too: width 8 with count 3 starts 2 helpers, and count 0 gives -1,
    // so none.
    const int extra = std::min(width, count) - 1;
    for (int k = 0; k < extra; ++k) {
        try {
            helpers.emplace_back(drain);
        } catch (const std::system_error&) {
            break; // the threads that started, and this one, do the rest
        }
    }
    drain();
    for (std::thread& t : helpers)
        t.join();
}

int probeWidth() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when unknown, which becomes 1.
    return int(std::max(1u, std::min(cores, 8u)));
}

} // namespace bdforge
