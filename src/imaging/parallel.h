// Splitting one image's rows across the machine's cores.
#pragma once

#include <functional>
#include <vector>

namespace lumora {

// Two: the target machines have two cores, and one upload should use both.
inline constexpr int kImageThreads = 2;

// Calls body(begin, end) on contiguous parts of [0, count), one part per
// thread, the first part on the calling thread. Returns when all are done.
// Falls back to the calling thread alone if a thread cannot be started.
void parallelRanges(int count, int threads, const std::function<void(int begin, int end)>& body);

// Runs every task once on up to `threads` threads (the calling thread is one
// of them). Idle threads take the next task in list order, so listing the
// longest first balances the load. Returns when all are done.
void runTasks(const std::vector<std::function<void()>>& tasks, int threads);

}  // namespace lumora
