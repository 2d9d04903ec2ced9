// Splitting one image's rows across the machine's cores.
#pragma once

#include <functional>

namespace lumora {

// Two: the target machines have two cores, and one upload should use both.
inline constexpr int kImageThreads = 2;

// Calls body(begin, end) on contiguous parts of [0, count), one part per
// thread, the first part on the calling thread. Returns when all are done.
// Falls back to the calling thread alone if a thread cannot be started.
void parallelRanges(int count, int threads, const std::function<void(int begin, int end)>& body);

}  // namespace lumora
