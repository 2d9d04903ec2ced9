#include "imaging/parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace lumora {

void parallelRanges(int count, int threads, const std::function<void(int, int)>& body) {
  if (count <= 0) return;
  threads = std::clamp(threads, 1, count);
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) {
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

}  // namespace lumora
