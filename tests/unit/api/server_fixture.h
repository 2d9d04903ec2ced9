// A migrated store with a Server over it, and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/server.h"
#include "core/log.h"
#include "support/store_fixture.h"

namespace lumora {

// Collects log lines while alive; one at a time (the sink is process-wide).
class LogCapture {
 public:
  LogCapture() { setLogSink(&LogCapture::sink); }
  ~LogCapture() {
    setLogSink(nullptr);
    std::lock_guard lock(mu());
    lines().clear();
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu());
    return lines();
  }
  // The first line containing text (without the date prefix), or "".
  std::string find(std::string_view text) {
    for (const auto& l : taken())
      if (l.find(text) != std::string::npos) return l;
    return "";
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static void sink(std::string_view line) {
    std::lock_guard lock(mu());
    lines().emplace_back(line);
  }
};

class ServerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    cfg_.JWTSecret = "unit-secret";
    auto s = NewServer(store(), cfg_);
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
  }
  void TearDown() override {
    server_.reset();  // drains the background work before the store closes
    StoreTest::TearDown();
  }
  Server& srv() { return *server_; }

  ServerConfig cfg_;
  std::unique_ptr<Server> server_;
};

}  // namespace lumora
