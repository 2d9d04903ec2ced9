/*
 * Splits work between a few std::thread helpers and the calling thread, which also does a share
 * and then joins every helper it started. parallelRanges cuts an index range into proportional
 * parts, and runTasks has the threads pull task indices from one shared atomic counter.
 */
#include "imaging/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace lumora {

void parallelRanges(int count, int threads, const std::function<void(int, int)>& body) {
  if (count <= 0) return;
  threads = std::clamp(threads, 1, count);
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) {
    // Part t is [count*t/threads, count*(t+1)/threads), computed in 64 bits so the product cannot
    // overflow. For example, count 10 over 3 threads gives 0-3, 3-6 and 6-10.
    const int begin = static_cast<int>(static_cast<long long>(count) * t / threads);
    const int end = static_cast<int>(static_cast<long long>(count) * (t + 1) / threads);
    try {
      helpers.emplace_back(body, begin, end);
    } catch (const std::system_error&) {
      // No thread to be had: do this part and all later ones here.
      body(begin, count);
      break;
    }
  }
  const int firstEnd = static_cast<int>(static_cast<long long>(count) / threads);
  body(0, firstEnd);
  for (auto& th : helpers) th.join();
}

void runTasks(const std::vector<std::function<void()>>& tasks, int threads) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // Each index is claimed with one atomic increment, so no task runs twice. An empty list
    // creates no helpers, and the caller's worker exits at once.
    for (size_t i = next++; i < tasks.size(); i = next++) tasks[i]();
  };
  std::vector<std::thread> helpers;
  const int extra = std::min(threads, static_cast<int>(tasks.size())) - 1;
  for (int t = 0; t < extra; ++t) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer threads: the calling thread does the rest
    }
  }
  worker();
  for (auto& th : helpers) th.join();
}

}  // namespace lumora
