/*
 * Tests Executor, a worker pool fed by post. Both shutdown and the destructor run every queued
 * task before returning, and post after shutdown fails. A throwing task does not stop its worker.
 * A shutdown deadline drops the tasks that have not started and reports how many were dropped and
 * how many were still running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/executor.h"
#include "core/stop_signal.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

TEST(Executor, RunsEveryQueuedTaskBeforeShutdownReturns) {
  std::atomic<int> ran{0};
  Executor ex(2);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ex.post([&] { ran.fetch_add(1); }));
  ASSERT_TRUE(ex.shutdown(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(ran.load(), 100);
  // After shutdown, post refuses new work with an error instead of queueing it.
  auto late = ex.post([&] { ran.fetch_add(1); });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "executor stopped");
}

TEST(Executor, DestructorDrainsToo) {
  std::atomic<int> ran{0};
  {
    Executor ex(1);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ex.post([&] { ran.fetch_add(1); }));
  }
  EXPECT_EQ(ran.load(), 10);
}

TEST(Executor, WaitIdleAndThrowingTasks) {
  std::atomic<int> ran{0};
  Executor ex(2);
  ASSERT_TRUE(ex.post([] { throw std::runtime_error("bug"); }));
  ASSERT_TRUE(ex.post([&] { ran.fetch_add(1); }));
  // waitIdle returns only once the queue is empty and no task is running; the first task's
  // exception is contained, so the second still runs.
  ex.waitIdle();
  EXPECT_EQ(ran.load(), 1);
  ASSERT_TRUE(ex.post([&] { ran.fetch_add(1); }));  // still serving
  ex.waitIdle();
  EXPECT_EQ(ran.load(), 2);
}

TEST(Executor, ADeadlineDropsWhatHasNotStarted) {
  // Shared so that the blocked worker, left behind, never touches a dead object.
  auto release = std::make_shared<StopSignal>();
  auto started = std::make_shared<StopSignal>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  Executor ex(1);
  ASSERT_TRUE(ex.post([release, started] {
    started->fire();
    release->wait();
  }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ex.post([ran] { ran->fetch_add(1); }));
  // Waiting on started ensures the single worker is blocked before shutdown, so the three later
  // tasks are still queued when the 50 ms deadline passes.
  started->wait();
  auto st = ex.shutdown(std::chrono::steady_clock::now() + 50ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().text(),
      "background work unfinished at the deadline: 3 queued task(s) dropped, 1 still running");
  release->fire();
  // The dropped tasks never run, even after the worker is released.
  EXPECT_EQ(ran->load(), 0);
}

}  // namespace
}  // namespace lumora
