// Background work that outlives the request which asked for it (audit inserts,
// search refreshes, geocoding): a few threads over one queue, drained at shutdown.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/error.h"

namespace lumora {

class Executor {
 public:
  explicit Executor(size_t threads);
  // Runs every task still queued, then joins (unless shutdown already gave up on them).
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues the task; fails once shutdown has begun. A task's exception is logged
  // and does not stop its thread.
  Status post(std::function<void()> task);

  // Waits until the queue is empty and no task runs (tasks may still be posted).
  void waitIdle();

  // Takes no more tasks and waits until everything queued has run, or until the
  // deadline. Past the deadline, tasks not yet started are dropped and the threads
  // of running ones are left to end with the process; the error says how many of each.
  Status shutdown(std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace lumora
