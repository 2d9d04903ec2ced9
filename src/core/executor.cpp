#include "core/executor.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "core/log.h"

namespace lumora {

struct Executor::State {
  std::mutex mu;
  std::condition_variable work;  // a task was queued, or the workers must stop
  std::condition_variable idle;  // the queue ran empty with no task running
  std::deque<std::function<void()>> queue;
  size_t running = 0;
  bool closed = false;    // no more posts
  bool stopping = false;  // workers exit once the queue is empty

  bool isIdle() const { return queue.empty() && running == 0; }
};

namespace {

void runTask(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    logf("[lumora] background task failed: %s", e.what());
  } catch (...) {
    logLine("[lumora] background task failed");
  }
}

void workerLoop(const std::shared_ptr<Executor::State>& st) {
  std::unique_lock lock(st->mu);
  for (;;) {
    st->work.wait(lock, [&] { return !st->queue.empty() || st->stopping; });
    if (st->queue.empty()) return;  // stopping, nothing left
    auto task = std::move(st->queue.front());
    st->queue.pop_front();
    ++st->running;
    lock.unlock();
    runTask(task);
    task = nullptr;  // captured state dies on this thread, outside the lock
    lock.lock();
    --st->running;
    if (st->isIdle()) st->idle.notify_all();
  }
}

}  // namespace

Executor::Executor(size_t threads) : state_(std::make_shared<State>()) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([st = state_] { workerLoop(st); });
}

Executor::~Executor() {
  if (!threads_.empty()) (void)shutdown(std::chrono::steady_clock::time_point::max());
}

Status Executor::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return fail("executor stopped");
    state_->queue.push_back(std::move(task));
  }
  state_->work.notify_one();
  return ok();
}

void Executor::waitIdle() {
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [&] { return state_->isIdle(); });
}

Status Executor::shutdown(std::chrono::steady_clock::time_point deadline) {
  size_t dropped = 0, running = 0;
  {
    std::unique_lock lock(state_->mu);
    state_->closed = true;
    auto done = [&] { return state_->isIdle(); };
    bool drained = true;
    if (deadline == std::chrono::steady_clock::time_point::max())
      state_->idle.wait(lock, done);
    else
      drained = state_->idle.wait_until(lock, deadline, done);
    if (!drained) {
      dropped = state_->queue.size();
      running = state_->running;
      state_->queue.clear();
    }
    state_->stopping = true;
  }
  state_->work.notify_all();
  if (dropped == 0 && running == 0) {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    return ok();
  }
  // The running tasks may be blocked for long; their threads keep the shared
  // state alive and exit when the tasks return.
  for (auto& t : threads_)
    if (t.joinable()) t.detach();
  threads_.clear();
  return fail("background work unfinished at the deadline: " + std::to_string(dropped) +
              " queued task(s) dropped, " + std::to_string(running) + " still running");
}

}  // namespace lumora
