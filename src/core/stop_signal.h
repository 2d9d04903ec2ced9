// A one-shot signal a thread can wait on with a timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumora {

class StopSignal {
 public:
  void fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }
  // True when the signal fired before the timeout.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return fired_; });
  }
  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace lumora
